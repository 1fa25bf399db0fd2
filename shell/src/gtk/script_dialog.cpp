// The engine's own dialogs of a page (alert, confirm, prompt and the leave-page question),
// drawn by the shell: a dialog of the page's window, modal to that window only (each window is
// a group of its own), with the buttons "확인" and "취소". The page waits for the answer as it
// would for the engine's box; the loop does not.
//
// Whose words a dialog speaks in follows the window's top document. The program's own pages
// (app://) speak as the program: its name as the title, the page's text as it stands. Any other
// page names its origin in the title and the first line ("127.0.0.1:8080의 메시지"), as
// browsers do, so that a remote site never asks in the program's voice. A remote page that asks
// again within a few seconds of the last answer is offered, in that dialog, to stop its
// dialogs; once stopped, they answer at once (alert: nothing, confirm: false, prompt: null)
// until the window holds a new document.
//
// A view the WebDriver made keeps the engine's own box: the driver reads, accepts and
// dismisses only that one (its user-prompt commands find no other), and tests rely on them.
#include <fstream>

#include "page_origin.hpp"
#include "shell_impl.hpp"

namespace shell {
namespace {

// A second dialog this soon after the last answer is offered the stop.
constexpr gint64 kAgainWithinUs = 3 * G_USEC_PER_SEC;

// What the window's current document has asked: kept on the view, reset by a new document.
struct PageDialogs {
  gint64 last_answer = 0;  // monotonic µs of the last answer, 0: none yet
  bool stopped = false;
};

PageDialogs& page_dialogs(WebKitWebView* view) {
  auto* p = static_cast<PageDialogs*>(g_object_get_data(G_OBJECT(view), "bt-page-dialogs"));
  if (!p) {
    p = new PageDialogs;
    g_object_set_data_full(G_OBJECT(view), "bt-page-dialogs", p,
                           [](gpointer d) { delete static_cast<PageDialogs*>(d); });
  }
  return *p;
}

void on_document_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_COMMITTED) page_dialogs(view) = PageDialogs{};
}

const char* kind_name(WebKitScriptDialogType type) {
  switch (type) {
    case WEBKIT_SCRIPT_DIALOG_ALERT: return "alert";
    case WEBKIT_SCRIPT_DIALOG_CONFIRM: return "confirm";
    case WEBKIT_SCRIPT_DIALOG_PROMPT: return "prompt";
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM: return "beforeunload";
  }
  return "alert";
}

// Answers a stopped page's dialog at once, as the engine answers a dismissed one. A stopped
// page may still be left: its leave-page question answers "leave".
void answer_at_once(WebKitScriptDialog* dialog, WebKitScriptDialogType type) {
  if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM) webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
  if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
  // A prompt given no text answers null.
}

std::string with_origin(const std::string& pattern, const std::string& origin) {
  std::string out = pattern;
  if (auto at = out.find("%s"); at != std::string::npos) out.replace(at, 2, origin);
  return out;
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
  std::optional<std::string> origin = remote_page_origin(webkit_web_view_get_uri(view));
  PageDialogs& asked = page_dialogs(view);
  auto log = [&](nlohmann::json line) {
    // Development runs record what each dialog was asked, one JSON line per dialog.
    if (ctx.dev_mode && !ctx.dialog_log.empty()) std::ofstream(ctx.dialog_log, std::ios::app) << line.dump() << '\n';
  };

  if (origin && asked.stopped) {
    answer_at_once(dialog, type);
    log({{"kind", kind_name(type)}, {"window", w->label}, {"origin", *origin}, {"answeredAtOnce", true}});
    return TRUE;
  }
  std::string title = !origin           ? ctx.product_name
                      : origin->empty() ? t.page_message_no_host
                                        : with_origin(t.page_message, *origin);
  bool offer_stop = origin && asked.last_answer && g_get_monotonic_time() - asked.last_answer < kAgainWithinUs;

  // A remote page's text goes under the line that names where it comes from.
  GtkWidget* d =
      gtk_message_dialog_new(GTK_WINDOW(w->window), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             question ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s",
                             origin ? title.c_str() : (message ? message : ""));
  if (origin) gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(d), "%s", message ? message : "");
  gtk_window_set_title(GTK_WINDOW(d), title.c_str());
  // The dialog draws its own title bar: the title shows where no window manager decorates it
  // as well.
  GtkWidget* bar = gtk_header_bar_new();
  gtk_header_bar_set_title(GTK_HEADER_BAR(bar), title.c_str());
  gtk_widget_show(bar);
  gtk_window_set_titlebar(GTK_WINDOW(d), bar);
  gtk_window_set_position(GTK_WINDOW(d), GTK_WIN_POS_CENTER_ON_PARENT);
  if (question) gtk_dialog_add_button(GTK_DIALOG(d), t.cancel.c_str(), GTK_RESPONSE_CANCEL);
  GtkWidget* ok = gtk_dialog_add_button(GTK_DIALOG(d), t.ok.c_str(), GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_OK);
  GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(d));
  GtkWidget* entry = nullptr;
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    entry = gtk_entry_new();
    const char* proposed = webkit_script_dialog_prompt_get_default_text(dialog);
    gtk_entry_set_text(GTK_ENTRY(entry), proposed ? proposed : "");
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    gtk_box_pack_end(GTK_BOX(area), entry, FALSE, FALSE, 0);
  }
  GtkWidget* stop = nullptr;
  if (offer_stop) {
    stop = gtk_check_button_new_with_label(t.stop_page_dialogs.c_str());
    gtk_box_pack_end(GTK_BOX(area), stop, FALSE, FALSE, 0);
  }

  nlohmann::json buttons = question ? nlohmann::json{t.cancel, t.ok} : nlohmann::json{t.ok};
  nlohmann::json line{{"kind", kind_name(type)},           {"window", w->label}, {"title", title},
                      {"message", message ? message : ""}, {"buttons", buttons}, {"modal", true}};
  if (origin) {
    line["origin"] = *origin;
    line["offersStop"] = offer_stop;
  }
  log(line);

  // The view outlives the answer: the engine's completion writes into it, and the page's
  // record of its dialogs lives on it.
  webkit_script_dialog_ref(dialog);
  g_object_ref(view);
  on_dialog_response(d, [dialog, view, type, entry, stop](GtkDialog* dlg, gint response) {
    bool yes = dlg && response == GTK_RESPONSE_OK;
    if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM || type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
      webkit_script_dialog_confirm_set_confirmed(dialog, yes);
    // A prompt declined answers null: no text is set.
    if (type == WEBKIT_SCRIPT_DIALOG_PROMPT && yes)
      webkit_script_dialog_prompt_set_text(dialog, gtk_entry_get_text(GTK_ENTRY(entry)));
    PageDialogs& asked = page_dialogs(view);
    asked.last_answer = g_get_monotonic_time();
    if (dlg && stop && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(stop))) asked.stopped = true;
    webkit_script_dialog_close(dialog);
    webkit_script_dialog_unref(dialog);
    g_object_unref(view);
  });
  gtk_widget_show_all(d);
  // The field of a prompt has the focus; otherwise the button does, so that the stop box is
  // ticked only on purpose (Shift+Tab reaches it).
  if (!entry) gtk_widget_grab_focus(ok);
  gtk_window_present(GTK_WINDOW(d));
  return TRUE;
}

}  // namespace

void attach_script_dialogs(WindowRec* w) {
  g_signal_connect(w->view, "script-dialog", G_CALLBACK(on_script_dialog), w);
  g_signal_connect(w->view, "load-changed", G_CALLBACK(on_document_changed), nullptr);
}

}  // namespace shell
