// The link opener: URLs through the desktop's default handler, within the opener's scope,
// and its page script that hands target "_blank" (or Ctrl/Shift-clicked) links to it.
#include "plugin_util.hpp"

namespace shell::plugins {
namespace {

using namespace detail;

// Serves open_url and open_path after a scope check, and reveal_item_in_dir after checking the
// path. Each path that gets through hands a single target string to open_with_system.
class OpenerPlugin : public Plugin {
 public:
  explicit OpenerPlugin(Scopes s) : scopes_(std::move(s)) {}
  std::string name() const override { return "opener"; }

  // The listener sits on window and runs in the bubbling phase, so listeners on the document or
  // body run first. A click one of them has cancelled is skipped through defaultPrevented.
  // composedPath lets it find links inside shadow roots. Where composedPath is missing, the path
  // is empty and the click is ignored.
  std::string page_script() const override {
    return R"JS((function () {
  window.addEventListener('click', function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    var path = typeof e.composedPath === 'function' ? e.composedPath() : [];
    var a = null;
    for (var i = 0; i < path.length; i++) {
      var el = path[i];
      if (el && el.nodeType === 1 && el.nodeName.toUpperCase() === 'A') { a = el; break; }
    }
    if (!a || !a.href) return;
    if (!(a.target === '_blank' || e.ctrlKey || e.shiftKey)) return;
    var protocol;
    try { protocol = new URL(a.href).protocol; } catch (err) { return; }
    if (['http:', 'https:', 'mailto:', 'tel:'].indexOf(protocol) < 0) return;
    e.preventDefault();
    window.__HOST__.core.invoke('plugin:opener|open_url', { url: a.href }).catch(function (err) {
      console.error('[opener]', err);
    });
  });
})();)JS";
  }

  bool handle(AppHandle&, std::string_view cmd, Invoke& call) override {
    json a = body_of(call);
    std::string with = text_of(a, "with");
    std::string target;
    if (cmd == "open_url" || cmd == "open_path") {
      bool url = cmd == "open_url";
      target = text_of(a, url ? "url" : "path");
      // A Scopes::Check that is empty, with no callable set, counts as no scope. A check gets the
      // target and the "with" text and returns a refusal message, or nothing to allow.
      const Scopes::Check& check = url ? scopes_.opener_url : scopes_.opener_path;
      // Without a scope nothing may be opened.
      std::optional<std::string> refusal =
          check ? check(target, with)
                : std::optional<std::string>(
                      std::string(url ? "Not allowed to open url " : "Not allowed to open path ") + target);
      // A rejected call still returns true, because the command was recognised and answered.
      if (refusal) return call.resolver.reject(*refusal), true;
    } else if (cmd == "reveal_item_in_dir") {
      // Shows the folder that holds the first path.
      json paths = a.value("paths", json::array());
      // Only paths[0] is used: {"paths": ["/home/u/a.txt", "/x"]} reveals "/home/u" and ignores
      // "/x".
      if (!paths.is_array() || paths.empty() || !paths[0].is_string())
        return call.resolver.reject("no path given"), true;
      std::filesystem::path p = paths[0].get<std::string>();
      if (!p.is_absolute()) return call.resolver.reject("the path must be absolute: " + p.string()), true;
      std::error_code ec;
      if (!std::filesystem::exists(p, ec)) return call.resolver.reject("no such file or folder: " + p.string()), true;
      // The containing folder is opened, not the item selected: "/home/u/a.txt" becomes "/home/u".
      // For "/" the parent path is "/" itself.
      target = p.parent_path().string();
    } else {
      return false;
    }
    // The scope check runs before this test, so a scope may see and allow "" (a missing "url" or
    // "path" reads as ""). An empty target is still refused here.
    if (target.empty()) return call.resolver.reject("nothing to open"), true;
    // Success means only that the opener process started, not that the target opened.
    answer(call, open_with_system(target));
    return true;
  }

 private:
  Scopes scopes_;
};

}  // namespace

std::unique_ptr<Plugin> opener(Scopes s) { return std::make_unique<OpenerPlugin>(std::move(s)); }

}  // namespace shell::plugins
