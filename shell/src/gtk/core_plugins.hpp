#pragma once
// The shell's own command groups (app, event, window, webview): always present.
namespace shell {
class Shell;
namespace core {
void register_core_plugins(Shell& shell);
}
}  // namespace shell
