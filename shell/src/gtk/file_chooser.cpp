// The shell's file dialogs: the dialog plug-in's save and open dialogs and the save dialog
// of downloads that WebKit starts. Every dialog is non-modal for the loop: `done` runs when
// the user answers, and nothing waits meanwhile.
#include <fstream>

#include "shell_impl.hpp"

namespace shell {
namespace {

struct ResponseSlot {
  DialogAnswer answer;
  bool answered = false;

  static void on_response(GtkDialog* d, gint response, gpointer data) {
    auto* s = static_cast<ResponseSlot*>(data);
    s->answered = true;
    s->answer(d, response);
    gtk_widget_destroy(GTK_WIDGET(d));
  }
  // A dialog destroyed without an answer (its window went first) counts as cancelled.
  static void on_free(gpointer data, GClosure*) {
    auto* s = static_cast<ResponseSlot*>(data);
    if (!s->answered) s->answer(nullptr, GTK_RESPONSE_CANCEL);
    delete s;
  }
};

void add_filters(GtkFileChooser* chooser, const nlohmann::json& filters) {
  for (const nlohmann::json& f : filters) {
    if (!f.is_object()) continue;
    GtkFileFilter* ff = gtk_file_filter_new();
    auto name = f.find("name");
    gtk_file_filter_set_name(ff, name != f.end() && name->is_string() ? name->get<std::string>().c_str() : "");
    bool any = false;
    for (const nlohmann::json& ext : f.value("extensions", nlohmann::json::array())) {
      if (!ext.is_string()) continue;
      std::string e = ext.get<std::string>();
      gtk_file_filter_add_pattern(ff, e == "*" ? "*" : ("*." + e).c_str());
      any = true;
    }
    if (!any) gtk_file_filter_add_pattern(ff, "*");
    gtk_file_chooser_add_filter(chooser, ff);
  }
}

nlohmann::json chosen(GtkFileChooser* fc, bool multiple) {
  if (multiple) {
    nlohmann::json list = nlohmann::json::array();
    GSList* files = gtk_file_chooser_get_filenames(fc);
    for (GSList* f = files; f; f = f->next) {
      list.push_back(static_cast<char*>(f->data));
      g_free(f->data);
    }
    g_slist_free(files);
    return list;
  }
  char* f = gtk_file_chooser_get_filename(fc);
  nlohmann::json out = f ? nlohmann::json(f) : nlohmann::json(nullptr);
  g_free(f);
  return out;
}

}  // namespace

void on_dialog_response(GtkWidget* dialog, DialogAnswer answer) {
  g_signal_connect_data(dialog, "response", G_CALLBACK(&ResponseSlot::on_response), new ResponseSlot{std::move(answer)},
                        &ResponseSlot::on_free, GConnectFlags(0));
}

void Shell::show_file_dialog(std::string_view label, bridge::FileDialogRequest req,
                             std::function<void(nlohmann::json)> done) {
  // A save dialog the page gave no folder starts in the user's download folder.
  if (req.save && !req.folder) {
    if (const char* dl = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); dl && g_file_test(dl, G_FILE_TEST_IS_DIR))
      req.folder = dl;
  }
  if (ctx.dev_mode && !ctx.dialog_log.empty()) {
    // Development runs record what each dialog was asked, one JSON line per dialog.
    std::ofstream(ctx.dialog_log, std::ios::app) << bridge::describe(req).dump() << '\n';
  }
  if (ctx.dev_mode && ctx.dialog_answer) {
    // Development runs answer file dialogs from the test's setting (empty: cancelled).
    done(ctx.dialog_answer->empty() ? nlohmann::json(nullptr) : nlohmann::json(*ctx.dialog_answer));
    return;
  }
  GtkFileChooserAction action = req.save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : req.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                : GTK_FILE_CHOOSER_ACTION_OPEN;
  const DialogTexts& t = ctx.dialog_texts;
  const std::string& verb = req.save ? t.save : t.open;
  WindowRec* w = find(label);
  GtkWidget* d = gtk_file_chooser_dialog_new(req.title.empty() ? verb.c_str() : req.title.c_str(),
                                             w ? GTK_WINDOW(w->window) : nullptr, action, t.cancel.c_str(),
                                             GTK_RESPONSE_CANCEL, verb.c_str(), GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(d);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_select_multiple(chooser, req.multiple);
  if (req.folder) gtk_file_chooser_set_current_folder(chooser, req.folder->c_str());
  if (req.save && req.name) gtk_file_chooser_set_current_name(chooser, req.name->c_str());
  add_filters(chooser, req.filters);
  on_dialog_response(d, [multiple = req.multiple, done = std::move(done)](GtkDialog* dlg, gint response) {
    done(dlg && response == GTK_RESPONSE_ACCEPT ? chosen(GTK_FILE_CHOOSER(dlg), multiple) : nlohmann::json(nullptr));
  });
  gtk_widget_show_all(d);
}

}  // namespace shell
