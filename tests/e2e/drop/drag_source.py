#!/usr/bin/python3
# A window of another program that offers files by drag and drop (XDND), for the drop
# suite: `drag_source.py <x> <y> <file or URI>...` shows a 120x120 window at x,y titled
# "bt-drag-source"; a drag started on it carries the files (and URIs such as a browser's
# links, as given) as a URI list.
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

x, y, files = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3:]
uris = [f if "://" in f else GLib.filename_to_uri(f, None) for f in files]

win = Gtk.Window(title="bt-drag-source")
win.set_default_size(120, 120)
win.move(x, y)
box = Gtk.EventBox()
box.add(Gtk.Label(label="drag me"))
win.add(box)
box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
box.drag_source_add_uri_targets()
box.connect("drag-data-get", lambda w, ctx, data, info, time: data.set_uris(uris))
box.connect("drag-end", lambda *a: print("drag-end", flush=True))
win.connect("destroy", Gtk.main_quit)
win.show_all()
print("ready", flush=True)
Gtk.main()
