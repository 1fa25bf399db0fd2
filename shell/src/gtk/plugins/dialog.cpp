// Message and file dialogs (the file dialogs themselves are gtk/file_chooser). Every dialog
// is non-modal for the loop: the page's promise settles when the user answers, and nothing
// waits meanwhile. `alert` becomes a message dialog; `confirm` stays the engine's, which
// answers before it returns, drawn by the shell in the program's words (gtk/script_dialog).
#include <cstdlib>

#include "gtk_plugin_util.hpp"

namespace shell::plugins {
namespace {

using namespace detail;

GtkMessageType message_type(const std::string& kind) {
  if (kind == "warning") return GTK_MESSAGE_WARNING;
  if (kind == "error") return GTK_MESSAGE_ERROR;
  return GTK_MESSAGE_INFO;
}

class DialogPlugin : public Plugin {
 public:
  std::string name() const override { return "dialog"; }

  std::string page_script() const override {
    return R"JS((function () {
  window.alert = function (message) {
    var text = message === undefined ? '' : String(message);
    window.__HOST__.core.invoke('plugin:dialog|message', { message: text }).catch(function (err) {
      console.error('[dialog]', err);
    });
  };
})();)JS";
  }

  bool handle(AppHandle& app, std::string_view cmd, Invoke& call) override {
    json a = body_of(call);
    if (cmd == "message") return message(app, a, call), true;
    if (cmd == "save" || cmd == "open") return file(app, cmd == "save", a.value("options", json::object()), call), true;
    return false;
  }

 private:
  static void message(AppHandle& app, const json& a, Invoke& call) {
    std::string title = text_of(a, "title");
    if (title.empty()) title = app.context().product_name;
    std::string buttons = text_of(a, "buttons");
    bool two = buttons == "OkCancel" || buttons == "YesNo";
    GtkWidget* d =
        gtk_message_dialog_new(gtk_window_of(app, call.window_label), GTK_DIALOG_DESTROY_WITH_PARENT,
                               message_type(text_of(a, "kind")), GTK_BUTTONS_NONE, "%s", text_of(a, "message").c_str());
    gtk_window_set_title(GTK_WINDOW(d), title.c_str());
    const DialogTexts& t = app.context().dialog_texts;
    if (two) {
      bool yes_no = buttons == "YesNo";
      gtk_dialog_add_button(GTK_DIALOG(d), (yes_no ? t.no : t.cancel).c_str(), GTK_RESPONSE_CANCEL);
      gtk_dialog_add_button(GTK_DIALOG(d), (yes_no ? t.yes : t.ok).c_str(), GTK_RESPONSE_OK);
    } else {
      std::string ok = text_of(a, "okButtonLabel");
      gtk_dialog_add_button(GTK_DIALOG(d), (ok.empty() ? t.ok : ok).c_str(), GTK_RESPONSE_OK);
    }
    gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_OK);
    on_dialog_response(d, [resolver = call.resolver](GtkDialog*, gint response) {
      resolver.resolve(json(response == GTK_RESPONSE_OK));
    });
    gtk_widget_show_all(d);
  }

  // A name in `defaultPath` is only proposed as the file's name (its base name: a peer's
  // "/home/u/.config/autostart/x.desktop" is "x.desktop"); only a folder dialog starts in it.
  static void file(AppHandle& app, bool save, const json& o, Invoke& call) {
    auto request = bridge::file_dialog_request(save, o, [](const std::string& p) {
      std::error_code ec;
      return std::filesystem::is_directory(p, ec);
    });
    backend_of(app)->show_file_dialog(call.window_label, std::move(request),
                                      [resolver = call.resolver](json answer) { resolver.resolve(answer); });
  }
};

}  // namespace

std::unique_ptr<Plugin> dialog() { return std::make_unique<DialogPlugin>(); }

}  // namespace shell::plugins
