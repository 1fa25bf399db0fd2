#!/usr/bin/python3
# Reads the accessibility bus as a screen reader does (Debian's python3-pyatspi), for the bus
# suite (bus.test.mjs):
#   atspi_probe.py tree            every window of the program "brimtalk": one JSON line per
#                                  accessible {frame, role, name, states, parents}
#   atspi_probe.py listen          one JSON line per event of the kinds a reader acts on (focus,
#                                  busy, children added, text inserted), with the roles and names
#                                  of the source and the region it is in; "ready" once listening
import json
import sys

import pyatspi

STATES = ('focused', 'focusable', 'selectable', 'selected', 'checked', 'showing', 'busy', 'editable', 'active')
REGIONS = ('log', 'status bar', 'alert', 'notification', 'frame', 'table row', 'list item')


def states(o):
    try:
        have = [pyatspi.stateToString(s) for s in o.getState().getStates()]
    except Exception:
        return []
    return [s for s in have if s in STATES]


def safe(f, default=''):
    try:
        return f()
    except Exception:
        return default


def app():
    desk = pyatspi.Registry.getDesktop(0)
    for i in range(desk.childCount):
        a = desk.getChildAtIndex(i)
        if a is not None and safe(lambda: a.name) == 'brimtalk':
            return a
    return None


def tree():
    a = app()
    if a is None:
        return
    out = sys.stdout

    def walk(o, frame, doc, parents, depth):
        if o is None or depth > 60:
            return
        role = safe(o.getRoleName)
        name = safe(lambda: o.name)
        if role == 'frame':
            frame = name
        if role == 'document web':
            doc = name
        out.write(json.dumps({'frame': frame, 'doc': doc, 'role': role, 'name': name, 'states': states(o),
                              'parents': parents[-6:]}, ensure_ascii=False) + '\n')
        for i in range(safe(lambda: o.childCount, 0)):
            walk(safe(lambda: o.getChildAtIndex(i), None), frame, doc, parents + [role], depth + 1)

    for i in range(a.childCount):
        walk(a.getChildAtIndex(i), '', '', [], 0)


def region_of(o):
    # The nearest region around `o` (itself included) and the frame it is in.
    found, frame, n = None, '', 0
    while o is not None and n < 80:
        role = safe(o.getRoleName)
        if found is None and role in REGIONS and role != 'frame':
            found = {'role': role, 'name': safe(lambda: o.name), 'busy': 'busy' in states(o)}
        if role == 'frame':
            frame = safe(lambda: o.name)
            break
        o = safe(lambda: o.parent, None)
        n += 1
    return found, frame


def listen():
    seq = [0]

    def on(event):
        src = event.source
        region, frame = region_of(src)
        e = {'n': seq[0], 'type': event.type, 'detail1': event.detail1, 'role': safe(src.getRoleName),
             'name': safe(lambda: src.name), 'region': region, 'frame': frame}
        seq[0] += 1
        child = event.any_data
        if str(event.type).startswith('object:children-changed') and child is not None:
            e['child'] = {'role': safe(child.getRoleName), 'name': safe(lambda: child.name)}
        elif str(event.type).startswith('object:text-changed'):
            e['text'] = str(event.any_data)
        sys.stdout.write(json.dumps(e, ensure_ascii=False) + '\n')
        sys.stdout.flush()

    for kind in ('object:state-changed:focused', 'object:state-changed:busy', 'object:children-changed:add',
                 'object:text-changed:insert'):
        pyatspi.Registry.registerEventListener(on, kind)
    sys.stdout.write('"ready"\n')
    sys.stdout.flush()
    pyatspi.Registry.start()


if __name__ == '__main__':
    {'tree': tree, 'listen': listen}[sys.argv[1]]()
