// Message and file dialogs. Every dialog is non-modal for the loop: the page's promise
// settles when the user answers, and nothing waits meanwhile. `alert` becomes a message
// dialog; `confirm` stays the web view's own, which answers before it returns.
#include <cstdlib>

#include "plugin_util.hpp"

namespace shell::plugins {
namespace {

using namespace detail;

// Any kind other than "warning" or "error", including an empty or unknown one, gives an
// information dialog.
GtkMessageType message_type(const std::string& kind) {
  if (kind == "warning") return GTK_MESSAGE_WARNING;
  if (kind == "error") return GTK_MESSAGE_ERROR;
  return GTK_MESSAGE_INFO;
}

// Settles the page's promise with what the dialog answered, then closes it.
template <class Answer>
struct ResponseSlot {
  // A copy of the call's resolver, so the promise can still be settled after the call that opened
  // the dialog has returned.
  Resolver resolver;
  // A callable that turns the dialog and its response code into the JSON answer; for a cancel it
  // must work with a null dialog.
  Answer answer;

  // Settles first, then destroys the dialog. Destroying it also drops the handler, so on_free runs
  // afterwards, finds the resolver settled and only frees the slot.
  static void on_response(GtkDialog* d, gint response, gpointer data) {
    auto* s = static_cast<ResponseSlot*>(data);
    s->resolver.resolve(s->answer(d, response));
    gtk_widget_destroy(GTK_WIDGET(d));
  }
  // A dialog destroyed without an answer (its window went first) counts as cancelled.
  static void on_free(gpointer data, GClosure*) {
    // The dialog passed here is null, so each answer callable must not touch it for a cancel
    // response; both callables in this file return before they use it.
    auto* s = static_cast<ResponseSlot*>(data);
    if (!s->resolver.settled()) s->resolver.resolve(s->answer(nullptr, GTK_RESPONSE_CANCEL));
    delete s;
  }
};

// The slot is heap-allocated and owned by the signal handler. on_free is its destroy notify, so
// the slot is freed exactly once, whichever way the dialog ends.
template <class Answer>
void on_response(GtkWidget* dialog, const Resolver& resolver, Answer answer) {
  using Slot = ResponseSlot<Answer>;
  g_signal_connect_data(dialog, "response", G_CALLBACK(&Slot::on_response), new Slot{resolver, std::move(answer)},
                        &Slot::on_free, GConnectFlags(0));
}

// Each object in "filters" becomes one filter, and non-objects are skipped. For example,
// extensions ["png", "*"] give the patterns "*.png" and "*". A filter with no text extensions
// matches every file.
void add_filters(GtkFileChooser* chooser, const json& options) {
  auto it = options.find("filters");
  if (it == options.end() || !it->is_array()) return;
  for (const json& f : *it) {
    if (!f.is_object()) continue;
    GtkFileFilter* ff = gtk_file_filter_new();
    gtk_file_filter_set_name(ff, text_of(f, "name").c_str());
    bool any = false;
    for (const json& ext : f.value("extensions", json::array())) {
      if (!ext.is_string()) continue;
      std::string e = ext.get<std::string>();
      gtk_file_filter_add_pattern(ff, e == "*" ? "*" : ("*." + e).c_str());
      any = true;
    }
    if (!any) gtk_file_filter_add_pattern(ff, "*");
    gtk_file_chooser_add_filter(chooser, ff);
  }
}

class DialogPlugin : public Plugin {
 public:
  std::string name() const override { return "dialog"; }

  // Replaces window.alert so that it returns at once instead of blocking the page. Only the
  // message is sent, so the dialog gets the default title and a single OK button, and any error
  // goes to the console.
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

  // Returns true only for commands this plug-in knows. save and open read their settings from
  // "options", which defaults to an empty object.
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
    // Only "OkCancel" and "YesNo" give two buttons; every other value, including none, gives a
    // single OK button.
    bool two = buttons == "OkCancel" || buttons == "YesNo";
    // The message is passed through "%s", so a '%' in the page's text is never read as a format.
    GtkWidget* d = gtk_message_dialog_new(gtk_window_of(app, call.window_label), GTK_DIALOG_DESTROY_WITH_PARENT,
                                          message_type(text_of(a, "kind")), GTK_BUTTONS_NONE, "%s",
                                          text_of(a, "message").c_str());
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
    // Enter picks OK or Yes. The promise resolves true only for that button; Cancel, No or closing
    // the window resolve false.
    gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_OK);
    on_response(d, call.resolver, [](GtkDialog*, gint response) { return json(response == GTK_RESPONSE_OK); });
    gtk_widget_show_all(d);
  }

  static void file(AppHandle& app, bool save, const json& o, Invoke& call) {
    if (const auto& answer = app.context().dialog_answer; answer && app.dev_mode()) {
      // Development runs answer file dialogs from the test's setting (empty: cancelled).
      call.resolver.resolve(answer->empty() ? json(nullptr) : json(*answer));
      return;
    }
    bool directory = o.value("directory", false);
    // Several files can be picked only when opening; a save dialog ignores "multiple".
    bool multiple = !save && o.value("multiple", false);
    // Save wins over "directory", so a save dialog never selects a folder.
    GtkFileChooserAction action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                              : GTK_FILE_CHOOSER_ACTION_OPEN;
    std::string title = text_of(o, "title");
    const DialogTexts& t = app.context().dialog_texts;
    // The same word labels the accept button and, when no title is given, titles the dialog.
    const std::string& verb = save ? t.save : t.open;
    if (title.empty()) title = verb;
    GtkWidget* d = gtk_file_chooser_dialog_new(title.c_str(), gtk_window_of(app, call.window_label), action,
                                               t.cancel.c_str(), GTK_RESPONSE_CANCEL, verb.c_str(), GTK_RESPONSE_ACCEPT,
                                               nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(d);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    // In a save dialog, "/home/u/a.txt" with /home/u present opens in /home/u with the name
    // "a.txt". A relative "a.txt" only sets the name, and an open dialog uses only the folder.
    if (std::string def = text_of(o, "defaultPath"); !def.empty()) {
      std::filesystem::path p = def;
      if (p.is_absolute() && std::filesystem::is_directory(p)) {
        gtk_file_chooser_set_current_folder(chooser, p.c_str());
      } else {
        if (p.is_absolute() && std::filesystem::is_directory(p.parent_path()))
          gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
        if (save) gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
      }
    }
    add_filters(chooser, o);
    // Anything but Accept answers null. Otherwise the answer is a list of paths when several files
    // may be picked, or else one path, or null.
    on_response(d, call.resolver, [multiple](GtkDialog* dlg, gint response) -> json {
      if (response != GTK_RESPONSE_ACCEPT) return nullptr;
      GtkFileChooser* fc = GTK_FILE_CHOOSER(dlg);
      if (multiple) {
        json list = json::array();
        GSList* files = gtk_file_chooser_get_filenames(fc);
        for (GSList* f = files; f; f = f->next) {
          // The text is copied into the JSON before g_free releases it.
          list.push_back(static_cast<char*>(f->data));
          g_free(f->data);
        }
        g_slist_free(files);
        return list;
      }
      char* f = gtk_file_chooser_get_filename(fc);
      json out = f ? json(f) : json(nullptr);
      g_free(f);
      return out;
    });
    gtk_widget_show_all(d);
  }
};

}  // namespace

std::unique_ptr<Plugin> dialog() { return std::make_unique<DialogPlugin>(); }

}  // namespace shell::plugins
