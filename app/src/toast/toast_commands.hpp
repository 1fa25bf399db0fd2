#pragma once
// The toast commands and the toast host window `toast_host` (app page
// "desktop/chat-toast.html": transparent, undecorated, always on top, out of the taskbar,
// never focused; 1 x 1 and parked off-screen while the list is empty, 380 wide in the
// bottom-right corner of the primary monitor's work area while it holds toasts).
//
// The commands may be called from any thread; they do their work on the main thread and
// answer `done` exactly once, there. Every change of the list is broadcast to all windows
// as `chat-toast-sync` (the whole list) after the host got its new size and place.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/app.hpp"
#include "toast/toast_stack.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace bt::windows {
class WindowHost;
}

namespace bt::toast {

using Done = std::function<void(bt::Result<void>)>;

// Main thread: makes sure `toast_host` exists; answers the build error's text.
bt::Result<void> ensure_toast_host(shell::AppHandle& app);
bt::Result<void> ensure_toast_host(windows::WindowHost& host);

// Adds a toast (the oldest beyond five go), places the host, broadcasts; answers the new
// label. Errors: the host's build error, the poisoned-lock text.
void show_chat_toast(shell::AppHandle& app, ToastStack& stack, ChatToastInput input,
                     std::function<void(bt::Result<std::string>)> done);
// Makes sure the host exists (`label` is not used).
void prepare_chat_toast(shell::AppHandle& app, std::string label, Done done);
// Shows the host when it exists; always null (`label` is not used).
void reveal_chat_toast(shell::AppHandle& app, std::string label, Done done);
// Removes the toast `label` (nothing when absent) and re-syncs.
void close_chat_toast(shell::AppHandle& app, ToastStack& stack, std::string label, Done done);
// The list as JSON (`label` is not used). Any thread, answers at once.
bt::Result<bt::ordered_json> get_chat_toast_data(ToastStack& stack, std::string label);
// Brings `main` forward (unminimize, show, focus) and, when it exists, broadcasts
// `toast-open-mail` with null (target "mail": the web mail) or with "mail_page" (target
// "mail_page": the app's mail page), or `toast-open-chat` with `chIdx` (other targets, when
// given); then removes the toast.
void toast_activate(shell::AppHandle& app, ToastStack& stack, std::string label, std::optional<std::int64_t> ch_idx,
                    std::optional<std::string> target, Done done);

// The same on any window host (tests).
namespace on_host {
void show_chat_toast(std::shared_ptr<windows::WindowHost> host, ToastStack& stack, ChatToastInput input,
                     std::function<void(bt::Result<std::string>)> done);
void prepare_chat_toast(std::shared_ptr<windows::WindowHost> host, Done done);
void reveal_chat_toast(std::shared_ptr<windows::WindowHost> host, Done done);
void close_chat_toast(std::shared_ptr<windows::WindowHost> host, ToastStack& stack, std::string label, Done done);
void toast_activate(std::shared_ptr<windows::WindowHost> host, ToastStack& stack, std::string label,
                    std::optional<std::int64_t> ch_idx, std::optional<std::string> target, Done done);
}  // namespace on_host

}  // namespace bt::toast
