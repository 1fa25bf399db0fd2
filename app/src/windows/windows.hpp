#pragma once
// The secondary windows' opening commands: project management (with its Git windows),
// web mail, mail compose, admin, bot task and external pages.
//
// Each command may be called from any thread; it does its window work on the main thread
// and answers `done` exactly once, there: null, or a plain error text. A window whose label
// exists is only brought forward (never re-navigated, never given new scripts). No command
// waits for a page to load.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.hpp"
#include "windows/opening.hpp"

namespace bt::windows {

class WindowHost;

// A tenant service's remote page and what the signed-in user hands it: where the service is,
// the tokens, the tenant code and the user record (JSON text), written into the page's storage.
struct SignedInPage {
  std::string origin;  // the service's base address (the PM service, or the tenant's origin)
  std::string atoken;
  std::string rtoken;
  std::string tenant_code;
  std::string login_user;
};

// `pm_window` on `origin` + "/dashboard.html": links of its origin stay, Git links
// ("/gitea/" below it, or the sibling host "git." ...) open Git windows, others go to the
// system browser; a start script writes the tokens, the user record and the tenant code into
// the page's localStorage before the page's own scripts run (only while it shows its own
// origin; see pm_token_script). Errors: show/focus of an existing window, the URL texts of
// remote_page_url, the build error.
void open_pm_window(shell::AppHandle& app, SignedInPage page, Done done);

// `mail_window` on `origin` (trailing "/" removed) + "/mail/", with a start script that seeds
// the page's storage on that origin. Errors: show/focus of an existing window, "잘못된 origin: {}",
// the URL texts of remote_page_url, the build error.
void open_mail_window(shell::AppHandle& app, SignedInPage page, Done done);

// `mail_compose_window` on the app page "desktop/i_mail_compose.html".
void open_mail_compose_window(shell::AppHandle& app, Done done);

// `mail_page_window` on the app's own mail page "desktop/i_mail.html" (1180 x 760, at least
// 760 x 560). The tray menu and a click on a new-mail toast open it.
void open_mail_page_window(shell::AppHandle& app, Done done);

// `admin` on the app path "admin/" + `page` (absent: "ai-bot-admin.html"). A page with a
// "." or ".." segment or a leading "/" is refused with "잘못된 page: {}".
void open_admin_window(shell::AppHandle& app, std::optional<std::string> page, Done done);

// `bot_task` on "desktop/i_bot_task.html" (+ "?ch_idx=" + the index); an existing window is
// re-shown and, with an index, gets the event `bot_task:select_channel`.
void open_bot_task_window(shell::AppHandle& app, std::optional<std::int64_t> ch_idx, Done done);

// A window labelled `label` on the remote page `url`, links followed in place. mailto: and
// tel: URLs go to the system handler instead (answer null); other schemes are refused.
void open_external_window(shell::AppHandle& app, std::string label, std::string url, std::string title, Done done);

// The end of a session on the service origins: removes the local storage and cookies that
// pages of these origins' sites keep in the web data (the tokens, user record and tenant
// code the PM and mail windows were given among them; see AppHandle::remove_site_data).
// Errors: "잘못된 origin: {}" (nothing is removed), "웹 데이터 삭제 실패: {}".
void clear_service_data(shell::AppHandle& app, std::vector<std::string> origins, Done done);

// The same on any window host (tests), in the order above.
namespace on_host {
void open_pm_window(std::shared_ptr<WindowHost> host, SignedInPage page, Done done);
void open_mail_window(std::shared_ptr<WindowHost> host, SignedInPage page, Done done);
void open_mail_compose_window(std::shared_ptr<WindowHost> host, Done done);
void open_mail_page_window(std::shared_ptr<WindowHost> host, Done done);
void open_admin_window(std::shared_ptr<WindowHost> host, std::optional<std::string> page, Done done);
void open_bot_task_window(std::shared_ptr<WindowHost> host, std::optional<std::int64_t> ch_idx, Done done);
void open_external_window(std::shared_ptr<WindowHost> host, std::string label, std::string url, std::string title,
                          Done done);
}  // namespace on_host

// Opens or quietly re-shows the window `label` on the remote page `url`; answers nothing,
// reports nothing. Links of the URL's own origin stay in it when the text holds "://".
void open_url_window(std::shared_ptr<WindowHost> host, std::string label, std::string url, std::string title);

}  // namespace bt::windows
