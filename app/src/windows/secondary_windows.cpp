// The opening commands of the secondary windows, each one row of settings on the shared
// opening frame.
#include <utility>

#include "util/log.hpp"
#include "windows/link_rules.hpp"
#include "windows/service_links.hpp"
#include "windows/window_host.hpp"
#include "windows/windows.hpp"

namespace bt::windows {
namespace {

using shell::NavigationAction;

std::function<NavigationAction(const std::string&, bool)> own_origin_handler(std::shared_ptr<WindowHost> host,
                                                                             std::string prefix) {
  return [host = std::move(host), prefix = std::move(prefix)](const std::string& url, bool) {
    return own_origin_decision(*host, prefix, url);
  };
}

// Links of the project-management window: Git links to Git windows, its own origin in
// place, everything else to the system browser. The same rule serves navigations and
// new-window requests (a Git URL is never an about: URL, so their orders agree).
std::function<NavigationAction(const std::string&, bool)> pm_handler(std::shared_ptr<WindowHost> host, PmLinks links) {
  return [host = std::move(host), links = std::move(links)](const std::string& url, bool) {
    if (is_about_url(url)) return NavigationAction::Allow;
    if (auto rest = strip_url_prefix(links, url)) {
      open_url_window(host, gitea_label(*rest), url, "Git: " + *rest);
      return NavigationAction::Deny;
    }
    if (std::string_view(url).starts_with(links.pm_prefix)) return NavigationAction::Allow;
    host->open_in_browser(url);
    return NavigationAction::Deny;
  };
}

// A remote page's window: resizable, placed by the shell, no minimum size.
shell::WindowOptions remote_page_window(std::string label, std::string url, std::string title, int w, int h) {
  shell::WindowOptions o;
  o.label = std::move(label);
  o.url = std::move(url);
  o.title = std::move(title);
  o.width = w;
  o.height = h;
  o.resizable = true;
  return o;
}

// An app page's window: resizable down to its minimum size, centred, shown at once.
shell::WindowOptions app_page_window(std::string label, std::string url, std::string title, int w, int h, int min_w,
                                     int min_h) {
  shell::WindowOptions o = remote_page_window(std::move(label), std::move(url), std::move(title), w, h);
  o.min_width = min_w;
  o.min_height = min_h;
  o.center = true;
  o.visible = true;
  return o;
}

}  // namespace

namespace on_host {

void open_pm_window(std::shared_ptr<WindowHost> host, SignedInPage page, Done done) {
  Opening op;
  op.label = "pm_window";
  op.reshow = Reshow::Plain;
  op.build = [host, page = std::move(page)](WindowHost& h) -> bt::Result<void> {
    const std::string& base = page.origin;
    auto url = remote_page_url(base + "/dashboard.html");
    if (!url) return bt::fail(url.error());
    PmLinks links = pm_links(base);
    std::string token_script = pm_token_script(web_origin(*url).value_or(links.origin), page.atoken, page.rtoken,
                                               page.login_user, page.tenant_code);
    shell::WindowOptions o = remote_page_window("pm_window", *url, "프로젝트 관리", 1200, 800);
    // Signed in from the first document on: the tokens are there before the page's scripts
    // run, so no page of this window starts with what an earlier member left behind.
    o.init_scripts.push_back(std::move(token_script));
    o.on_navigation = pm_handler(host, std::move(links));
    return h.build(o);
  };
  open_window(std::move(host), std::move(op), std::move(done));
}

void open_mail_window(std::shared_ptr<WindowHost> host, SignedInPage page, Done done) {
  Opening op;
  op.label = "mail_window";
  op.reshow = Reshow::Full;
  op.build = [host, page = std::move(page)](WindowHost& h) -> bt::Result<void> {
    std::string trimmed = page.origin;
    while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
    if (trimmed.size() < 4 || !trimmed.starts_with("http")) return bt::fail("잘못된 origin: " + trimmed);
    auto url = remote_page_url(trimmed + "/mail/");
    if (!url) return bt::fail(url.error());
    std::string page_origin = web_origin(*url).value_or(trimmed);
    shell::WindowOptions o = app_page_window("mail_window", *url, "BRIMTALK — 메일", 1180, 760, 880, 560);
    o.init_scripts.push_back(
        mail_seeding_script(page_origin, page.atoken, page.rtoken, page.tenant_code, page.login_user));
    o.on_navigation = own_origin_handler(host, normalize_origin_part(trimmed) + "/");
    return build_and_show(h, o);
  };
  open_window(std::move(host), std::move(op), std::move(done));
}

namespace {
// An app page's window that takes no arguments: opened once, shown again in full.
void open_app_page(std::shared_ptr<WindowHost> host, shell::WindowOptions options, Done done) {
  Opening op;
  op.label = options.label;
  op.reshow = Reshow::Full;
  op.build = [options = std::move(options)](WindowHost& h) { return build_and_show(h, options); };
  open_window(std::move(host), std::move(op), std::move(done));
}
}  // namespace

void open_mail_compose_window(std::shared_ptr<WindowHost> host, Done done) {
  open_app_page(std::move(host),
                app_page_window("mail_compose_window", "desktop/i_mail_compose.html", "메일 쓰기 — BRIMTALK Mail", 1000,
                                820, 760, 600),
                std::move(done));
}

void open_mail_page_window(std::shared_ptr<WindowHost> host, Done done) {
  // Narrower than the web-mail window allows, so the page's narrow layout can be reached.
  open_app_page(std::move(host),
                app_page_window("mail_page_window", "desktop/i_mail.html", "BRIMTALK — Mail", 1180, 760, 760, 560),
                std::move(done));
}

void open_admin_window(std::shared_ptr<WindowHost> host, std::optional<std::string> page, Done done) {
  Opening op;
  op.label = "admin";
  op.reshow = Reshow::Full;
  op.build = [page = page.value_or("ai-bot-admin.html")](WindowHost& h) -> bt::Result<void> {
    if (!admin_page_allowed(page)) return bt::fail("잘못된 page: " + page);
    return build_and_show(h, app_page_window("admin", "admin/" + page, "BRIMTALK — Admin", 1200, 800, 900, 600));
  };
  open_window(std::move(host), std::move(op), std::move(done));
}

void open_bot_task_window(std::shared_ptr<WindowHost> host, std::optional<std::int64_t> ch_idx, Done done) {
  Opening op;
  op.label = "bot_task";
  op.reshow = Reshow::Full;
  if (ch_idx)
    op.after_reshow = [idx = *ch_idx](WindowHost& h) { h.broadcast("bot_task:select_channel", std::to_string(idx)); };
  op.build = [ch_idx](WindowHost& h) -> bt::Result<void> {
    std::string url = "desktop/i_bot_task.html";
    if (ch_idx) url += "?ch_idx=" + std::to_string(*ch_idx);
    auto r = build_and_show(h, app_page_window("bot_task", url, "봇 작업 화면 — BRIMTALK", 1200, 760, 900, 600));
    if (!r) bt::log_line("bot_task", "build 실패: " + r.error());
    return r;
  };
  open_window(std::move(host), std::move(op), std::move(done));
}

void open_external_window(std::shared_ptr<WindowHost> host, std::string label, std::string url, std::string title,
                          Done done) {
  Opening op;
  op.label = label;
  op.reshow = Reshow::Plain;
  op.build = [label, url = std::move(url), title = std::move(title)](WindowHost& h) -> bt::Result<void> {
    auto page = remote_page_url(url);
    if (!page) {
      // Mail and phone links have no page to show: the system handler takes them.
      if (is_mail_or_phone_url(url)) {
        h.open_in_browser(url);
        return {};
      }
      return bt::fail(page.error());
    }
    return h.build(remote_page_window(label, *page, title, 1100, 800));
  };
  open_window(std::move(host), std::move(op), std::move(done));
}

}  // namespace on_host

void open_url_window(std::shared_ptr<WindowHost> host, std::string label, std::string url, std::string title) {
  Opening op;
  op.label = label;
  op.reshow = Reshow::Quiet;
  op.build = [host, label, url = std::move(url), title = std::move(title)](WindowHost& h) -> bt::Result<void> {
    auto page = remote_page_url(url);
    if (!page) return {};
    shell::WindowOptions o = remote_page_window(label, *page, title, 1100, 800);
    if (auto prefix = url_origin_prefix(url)) o.on_navigation = own_origin_handler(host, *prefix);
    (void)h.build(o);
    return {};
  };
  open_window(std::move(host), std::move(op), [](bt::Result<void>) {});
}

// ---- the application's forms --------------------------------------------------------

void clear_service_data(shell::AppHandle& app, std::vector<std::string> origins, Done done) {
  auto hosts = service_hosts(origins);
  if (!hosts) return done(bt::fail(hosts.error()));
  app.post([&app, hosts = std::move(*hosts), done = std::move(done)]() mutable {
    app.remove_site_data(std::move(hosts), [done = std::move(done)](shell::Result<int> r) {
      if (!r) return done(bt::fail("웹 데이터 삭제 실패: " + r.error()));
      done({});
    });
  });
}

void open_pm_window(shell::AppHandle& app, SignedInPage page, Done done) {
  on_host::open_pm_window(app_window_host(app), std::move(page), std::move(done));
}
void open_mail_window(shell::AppHandle& app, SignedInPage page, Done done) {
  on_host::open_mail_window(app_window_host(app), std::move(page), std::move(done));
}
void open_mail_compose_window(shell::AppHandle& app, Done done) {
  on_host::open_mail_compose_window(app_window_host(app), std::move(done));
}
void open_mail_page_window(shell::AppHandle& app, Done done) {
  on_host::open_mail_page_window(app_window_host(app), std::move(done));
}
void open_admin_window(shell::AppHandle& app, std::optional<std::string> page, Done done) {
  on_host::open_admin_window(app_window_host(app), std::move(page), std::move(done));
}
void open_bot_task_window(shell::AppHandle& app, std::optional<std::int64_t> ch_idx, Done done) {
  on_host::open_bot_task_window(app_window_host(app), ch_idx, std::move(done));
}
void open_external_window(shell::AppHandle& app, std::string label, std::string url, std::string title, Done done) {
  on_host::open_external_window(app_window_host(app), std::move(label), std::move(url), std::move(title),
                                std::move(done));
}

}  // namespace bt::windows
