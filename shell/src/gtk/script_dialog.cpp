// The engine's own dialogs of a page (alert, confirm, prompt and the leave-page question) in
// the program's words: a dialog of the page's window, modal to it, titled with the program's
// name, the page's text as it stands and the buttons "확인" and "취소". The page waits for
// the answer as it would for the engine's box; the loop does not.
//
// A view the WebDriver made keeps the engine's own box: the driver reads, accepts and
// dismisses only that one (its user-prompt commands find no other), and tests rely on them.
#include <fstream>

#include "shell_impl.hpp"

namespace shell {
namespace {

const char* kind_name(WebKitScriptDialogType type) {
  switch (type) {
    case WEBKIT_SCRIPT_DIALOG_ALERT: return "alert";
    case WEBKIT_SCRIPT_DIALOG_CONFIRM: return "confirm";
    case WEBKIT_SCRIPT_DIALOG_PROMPT: return "prompt";
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM: return "beforeunload";
  }
  return "alert";
}

gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer data) {
  auto* w = static_cast<WindowRec*>(data);
  // Not the view's automation flag: an app window related to a driven view inherits it,
  // though the driver knows nothing of that window.
  if (w->driven) return FALSE;
  const ShellContext& ctx = w->shell->ctx;
  const DialogTexts& t = ctx.dialog_texts;
  WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  const char* message = webkit_script_dialog_get_message(dialog);
  bool question = type != WEBKIT_SCRIPT_DIALOG_ALERT;

  GtkWidget* d = gtk_message_dialog_new(
      GTK_WINDOW(w->window), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      question ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s", message ? message : "");
  gtk_window_set_title(GTK_WINDOW(d), ctx.product_name.c_str());
  // The dialog draws its own title bar: the program's name shows where no window manager
  // decorates it as well.
  GtkWidget* bar = gtk_header_bar_new();
  gtk_header_bar_set_title(GTK_HEADER_BAR(bar), ctx.product_name.c_str());
  gtk_widget_show(bar);
  gtk_window_set_titlebar(GTK_WINDOW(d), bar);
  gtk_window_set_position(GTK_WINDOW(d), GTK_WIN_POS_CENTER_ON_PARENT);
  if (question) gtk_dialog_add_button(GTK_DIALOG(d), t.cancel.c_str(), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(d), t.ok.c_str(), GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_OK);
  GtkWidget* entry = nullptr;
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    entry = gtk_entry_new();
    const char* proposed = webkit_script_dialog_prompt_get_default_text(dialog);
    gtk_entry_set_text(GTK_ENTRY(entry), proposed ? proposed : "");
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    gtk_box_pack_end(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(d))), entry, FALSE, FALSE, 0);
  }

  if (ctx.dev_mode && !ctx.dialog_log.empty()) {
    // Development runs record what each dialog was asked, one JSON line per dialog.
    nlohmann::json buttons = question ? nlohmann::json{t.cancel, t.ok} : nlohmann::json{t.ok};
    std::ofstream(ctx.dialog_log, std::ios::app)
        << nlohmann::json{{"kind", kind_name(type)},           {"window", w->label}, {"title", ctx.product_name},
                          {"message", message ? message : ""}, {"buttons", buttons}, {"modal", true}}
               .dump()
        << '\n';
  }

  // The view outlives the answer: the engine's completion writes into it.
  webkit_script_dialog_ref(dialog);
  g_object_ref(view);
  on_dialog_response(d, [dialog, view, type, entry](GtkDialog* dlg, gint response) {
    bool yes = dlg && response == GTK_RESPONSE_OK;
    if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM || type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
      webkit_script_dialog_confirm_set_confirmed(dialog, yes);
    // A prompt declined answers null: no text is set.
    if (type == WEBKIT_SCRIPT_DIALOG_PROMPT && yes)
      webkit_script_dialog_prompt_set_text(dialog, gtk_entry_get_text(GTK_ENTRY(entry)));
    webkit_script_dialog_close(dialog);
    webkit_script_dialog_unref(dialog);
    g_object_unref(view);
  });
  gtk_widget_show_all(d);
  gtk_window_present(GTK_WINDOW(d));
  return TRUE;
}

}  // namespace

void attach_script_dialogs(WindowRec* w) {
  g_signal_connect(w->view, "script-dialog", G_CALLBACK(on_script_dialog), w);
}

}  // namespace shell
