#!/usr/bin/python3
"""A notification service for the tests (org.freedesktop.Notifications on the session bus).

Each Notify is written to the file given as the first argument, one JSON line; the test
clicks a notice with `Click(u id)` on the same object (ActionInvoked "default", then
NotificationClosed with reason 2, as desktops do), and `Expire(u id)` lets one run out.
Prints "ready" once the name is owned."""
import json
import sys

from gi.repository import Gio, GLib

XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
    <method name="Click"><arg type="u" direction="in"/></method>
    <method name="Expire"><arg type="u" direction="in"/></method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
</node>"""
PATH = "/org/freedesktop/Notifications"
IFACE = "org.freedesktop.Notifications"
log_path = sys.argv[1]
live = set()
next_id = [1]
conn = [None]


def record(entry):
    with open(log_path, "a", encoding="utf-8") as f:
        f.write(json.dumps(entry, ensure_ascii=False) + "\n")


def emit(name, args):
    conn[0].emit_signal(None, PATH, IFACE, name, args)


def closed(nid, reason):
    if nid in live:
        live.discard(nid)
        emit("NotificationClosed", GLib.Variant("(uu)", (nid, reason)))
        record({"closed": nid, "reason": reason})


def on_call(c, sender, path, iface, method, params, inv):
    if method == "Notify":
        app, replaces, icon, summary, body, actions, hints, timeout = params.unpack()
        nid = next_id[0]
        next_id[0] += 1
        live.add(nid)
        record({"id": nid, "app": app, "summary": summary, "body": body, "actions": actions,
                "hints": {k: v for k, v in hints.items() if isinstance(v, (str, int, bool))}})
        inv.return_value(GLib.Variant("(u)", (nid,)))
    elif method == "CloseNotification":
        closed(params.unpack()[0], 3)
        inv.return_value(None)
    elif method == "GetCapabilities":
        inv.return_value(GLib.Variant("(as)", (["actions", "body", "body-markup"],)))
    elif method == "GetServerInformation":
        inv.return_value(GLib.Variant("(ssss)", ("test-notices", "brimtalk-tests", "1", "1.2")))
    elif method == "Click":
        nid = params.unpack()[0]
        emit("ActionInvoked", GLib.Variant("(us)", (nid, "default")))
        closed(nid, 2)
        inv.return_value(None)
    elif method == "Expire":
        closed(params.unpack()[0], 1)
        inv.return_value(None)


def on_bus(c, name):
    conn[0] = c
    c.register_object(PATH, Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0], on_call, None, None)


def on_name(c, name):
    print("ready", flush=True)


Gio.bus_own_name(Gio.BusType.SESSION, IFACE, Gio.BusNameOwnerFlags.NONE, on_bus, on_name,
                 lambda c, n: sys.exit("the name is taken"))
GLib.MainLoop().run()
