// The shell plug-in: `open` within its pattern (links of app pages), and no program
// is ever run for a page. Its page script sends target "_blank" links through `open`.
#include "plugin_util.hpp"

namespace shell::plugins {
namespace {

using namespace detail;

class ShellPlugin : public Plugin {
 public:
  explicit ShellPlugin(Scopes s) : scopes_(std::move(s)) {}
  std::string name() const override { return "shell"; }

  // Sits on the body, so it runs before the opener's window-level handler, which then finds
  // the click cancelled: a target "_blank" link opens once, here.
  std::string page_script() const override {
    return R"JS((function () {
  // A document without a body (an image or XML shown in the window) gets the handler on the
  // document itself, which still runs before the window's.
  function attach() {
    (document.body || document).addEventListener('click', function (e) {
      var el = e.target;
      while (el && !(el.nodeType === 1 && el.nodeName.toUpperCase() === 'A')) el = el.parentElement;
      if (!el) return;
      var href = el.href || '';
      if (href === '' || el.target !== '_blank') return;
      if (!['http://', 'https://', 'mailto:', 'tel:'].some(function (p) { return href.indexOf(p) === 0; })) return;
      window.__HOST__.core.invoke('plugin:shell|open', { path: href }).catch(function (err) {
        console.error('[shell]', err);
      });
      e.preventDefault();
    });
  }
  if (document.readyState !== 'loading' && document.body) attach();
  else document.addEventListener('DOMContentLoaded', attach, { once: true });
})();)JS";
  }

  bool handle(AppHandle&, std::string_view cmd, Invoke& call) override {
    json a = body_of(call);
    if (cmd == "open") {
      std::string path = text_of(a, "path");
      std::optional<std::string> refusal = scopes_.shell_open
                                               ? scopes_.shell_open(path, text_of(a, "with"))
                                               : std::optional<std::string>("Not allowed to open " + path);
      if (refusal) return call.resolver.reject(*refusal), true;
      answer(call, open_with_system(path));
      return true;
    }
    if (cmd == "execute" || cmd == "spawn") {
      std::string program = text_of(a, "program");
      std::optional<std::string> refusal = scopes_.shell_program ? scopes_.shell_program(program, {}) : std::nullopt;
      call.resolver.reject(refusal.value_or("program not allowed on the configured shell scope: " + program));
      return true;
    }
    if (cmd == "kill" || cmd == "stdin_write") {
      // Nothing is ever spawned, so there is no child to signal or feed.
      call.resolver.reject("no such child process");
      return true;
    }
    return false;
  }

 private:
  Scopes scopes_;
};

}  // namespace

std::unique_ptr<Plugin> shell_open(Scopes s) { return std::make_unique<ShellPlugin>(std::move(s)); }

}  // namespace shell::plugins
