// Removing what web pages of some sites keep in the program's web data (local storage and
// cookies), through the web context's website data manager. WebKit lists that data by site
// (the registrable domain of the pages' hosts) and removes it a whole site at a time; data of
// the app's own scheme is listed under no site, so it is never touched here.
#include <algorithm>
#include <memory>

#include "shell_impl.hpp"
#include "util/ascii.hpp"

namespace shell {
namespace {

constexpr auto kKinds =
    static_cast<WebKitWebsiteDataTypes>(WEBKIT_WEBSITE_DATA_LOCAL_STORAGE | WEBKIT_WEBSITE_DATA_COOKIES);

// True when `host` lies in the site named `site`: the site itself or a host below it.
bool in_site(std::string_view host, std::string_view site) {
  if (site.empty() || host.size() < site.size()) return false;
  if (host == site) return true;
  return host.ends_with(site) && host[host.size() - site.size() - 1] == '.';
}

struct Removal {
  WebKitWebsiteDataManager* manager = nullptr;
  std::vector<std::string> hosts;
  std::function<void(Result<int>)> done;
  int sites = 0;
  ~Removal() {
    if (manager) g_object_unref(manager);
  }
};

std::string take_error(GError* error) {
  std::string text = error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

void on_removed(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Removal> r(static_cast<Removal*>(data));
  GError* error = nullptr;
  if (!webkit_website_data_manager_remove_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &error))
    return r->done(std::unexpected(take_error(error)));
  r->done(r->sites);
}

void on_fetched(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Removal> r(static_cast<Removal*>(data));
  GError* error = nullptr;
  GList* all = webkit_website_data_manager_fetch_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &error);
  if (error) return r->done(std::unexpected(take_error(error)));
  GList* chosen = nullptr;
  for (GList* l = all; l; l = l->next) {
    auto* d = static_cast<WebKitWebsiteData*>(l->data);
    const char* name = webkit_website_data_get_name(d);
    std::string site = bt::ascii_lower(name ? name : "");
    if (std::ranges::any_of(r->hosts, [&](const std::string& h) { return in_site(h, site); }))
      chosen = g_list_prepend(chosen, d);
  }
  r->sites = static_cast<int>(g_list_length(chosen));
  if (!chosen) {
    g_list_free_full(all, reinterpret_cast<GDestroyNotify>(webkit_website_data_unref));
    return r->done(0);
  }
  WebKitWebsiteDataManager* manager = r->manager;
  webkit_website_data_manager_remove(manager, kKinds, chosen, nullptr, on_removed, r.release());
  g_list_free(chosen);
  g_list_free_full(all, reinterpret_cast<GDestroyNotify>(webkit_website_data_unref));
}

}  // namespace

void Shell::remove_site_data(std::vector<std::string> hosts, std::function<void(Result<int>)> done) {
  auto r = std::make_unique<Removal>();
  for (auto& h : hosts)
    if (!h.empty()) r->hosts.push_back(bt::ascii_lower(h));
  r->done = std::move(done);
  if (r->hosts.empty() || !web_ctx_) return r->done(0);
  WebKitWebsiteDataManager* manager = webkit_web_context_get_website_data_manager(web_ctx_);
  r->manager = WEBKIT_WEBSITE_DATA_MANAGER(g_object_ref(manager));
  webkit_website_data_manager_fetch(manager, kKinds, nullptr, on_fetched, r.release());
}

}  // namespace shell
