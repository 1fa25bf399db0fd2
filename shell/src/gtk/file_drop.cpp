// Files dragged onto a window from other programs. The web view never sees such a drag
// (it would load a dropped file in place of the page); the window's page hears
// host://drag-enter, host://drag-over, host://drag-leave and host://drag-drop instead,
// with the files' local paths and the pointer position in the view. Drags that start
// inside a page (selections, elements) stay the web view's own.
#include "shell_impl.hpp"

#include <string>
#include <vector>

namespace shell {
namespace {

struct DropState {
  WindowRec* w = nullptr;
  bool inside = false;      // the drag is over the view
  bool dropping = false;    // a drop is waiting for its data
  bool want_enter = false;  // the first motion waits for the paths to announce them
  guint leave_source = 0;
  int x = 0, y = 0;
  std::vector<std::string> paths;
};

GdkAtom uri_list_atom() {
  static GdkAtom atom = gdk_atom_intern_static_string("text/uri-list");
  return atom;
}

// A drag of files from another program: no source widget in this process, and a URI list.
bool external_file_drag(GdkDragContext* context) {
  if (gtk_drag_get_source_widget(context)) return false;
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next)
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list_atom()) return true;
  return false;
}

nlohmann::json position(const DropState& s) { return {{"x", s.x}, {"y", s.y}}; }

void emit(DropState& s, const char* event, nlohmann::json payload) { s.w->shell->emit(s.w->label, event, payload); }

void cancel_leave(DropState& s) {
  if (s.leave_source) g_source_remove(s.leave_source);
  s.leave_source = 0;
}

gboolean on_motion(GtkWidget* view, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto& s = *static_cast<DropState*>(data);
  if (!external_file_drag(context)) return FALSE;
  g_signal_stop_emission_by_name(view, "drag-motion");
  cancel_leave(s);
  s.x = x;
  s.y = y;
  if (!s.inside) {
    s.inside = true;
    s.want_enter = true;
    s.paths.clear();
    gtk_drag_get_data(view, context, uri_list_atom(), time);
  } else if (!s.want_enter) {
    emit(s, "host://drag-over", {{"position", position(s)}});
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

// GTK sends a leave right before a drop as well: the leave is told only once the main loop
// has shown that no drop followed.
gboolean leave_later(gpointer data) {
  auto& s = *static_cast<DropState*>(data);
  s.leave_source = 0;
  if (s.dropping) return G_SOURCE_REMOVE;
  s.inside = false;
  s.want_enter = false;
  emit(s, "host://drag-leave", nlohmann::json::object());
  return G_SOURCE_REMOVE;
}

void on_leave(GtkWidget* view, GdkDragContext* context, guint, gpointer data) {
  auto& s = *static_cast<DropState*>(data);
  if (!s.inside || !external_file_drag(context)) return;
  g_signal_stop_emission_by_name(view, "drag-leave");
  cancel_leave(s);
  s.leave_source = g_idle_add(leave_later, &s);
}

gboolean on_drop(GtkWidget* view, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto& s = *static_cast<DropState*>(data);
  if (!external_file_drag(context)) return FALSE;
  g_signal_stop_emission_by_name(view, "drag-drop");
  cancel_leave(s);
  s.dropping = true;
  s.x = x;
  s.y = y;
  gtk_drag_get_data(view, context, uri_list_atom(), time);
  return TRUE;
}

std::vector<std::string> local_paths(GtkSelectionData* selection) {
  std::vector<std::string> out;
  gchar** uris = gtk_selection_data_get_uris(selection);
  for (gchar** u = uris; u && *u; ++u) {
    // Only files of this machine have a path a page can read.
    if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
      out.emplace_back(path);
      g_free(path);
    }
  }
  g_strfreev(uris);
  return out;
}

void on_data(GtkWidget* view, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint, guint time,
             gpointer data) {
  auto& s = *static_cast<DropState*>(data);
  if (!external_file_drag(context)) return;
  g_signal_stop_emission_by_name(view, "drag-data-received");
  s.paths = local_paths(selection);
  if (s.dropping) {
    const bool any = !s.paths.empty();
    emit(s, "host://drag-drop", {{"paths", s.paths}, {"position", position(s)}});
    gtk_drag_finish(context, any, FALSE, time);
    s.dropping = s.inside = s.want_enter = false;
    s.paths.clear();
  } else if (s.want_enter) {
    s.want_enter = false;
    emit(s, "host://drag-enter", {{"paths", s.paths}, {"position", position(s)}});
  }
}

void free_state(gpointer data, GClosure*) {
  auto* s = static_cast<DropState*>(data);
  cancel_leave(*s);
  delete s;
}

}  // namespace

void attach_file_drop(WindowRec* w) {
  auto* s = new DropState{w};
  GtkWidget* view = GTK_WIDGET(w->view);
  // The state lives as long as the view: the first connection frees it.
  g_signal_connect_data(view, "drag-motion", G_CALLBACK(on_motion), s, free_state, GConnectFlags(0));
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), s);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), s);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), s);
}

}  // namespace shell
