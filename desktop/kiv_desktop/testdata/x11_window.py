#!/usr/bin/env python3
"""X11 windows for the tracker's tests (python3-xlib).

  x11_window.py window CLASS [--role ROLE] [--focus-proxy]
      maps a top-level window of that WM class (instance "inst"), optionally with a
      WM_WINDOW_ROLE and a mapped child of class "FocusProxy"; prints "<id> <child id or 0>"
      and then serves events until killed.
  x11_window.py frame ID
      prints "x y width height" of the root's child that holds the window (its frame).
"""
import sys

from Xlib import X, display


def window(args):
    wm_class = args[0]
    role = None
    proxy = "--focus-proxy" in args
    if "--role" in args:
        role = args[args.index("--role") + 1]
    d = display.Display()
    screen = d.screen()
    w = screen.root.create_window(10, 10, 320, 200, 0, screen.root_depth, X.InputOutput, X.CopyFromParent,
                                  event_mask=X.StructureNotifyMask | X.FocusChangeMask)
    w.set_wm_class("inst", wm_class)
    w.set_wm_name(wm_class)
    if role is not None:
        w.change_property(d.intern_atom("WM_WINDOW_ROLE"), d.intern_atom("STRING"), 8, role.encode())
    child_id = 0
    if proxy:
        child = w.create_window(0, 0, 1, 1, 0, X.CopyFromParent, X.InputOnly, X.CopyFromParent)
        child.set_wm_class("FocusProxy", "FocusProxy")
        child.map()
        child_id = child.id
    w.map()
    d.sync()
    print(w.id, child_id, flush=True)
    try:
        while True:
            d.next_event()
    except Exception:  # the server went away
        pass


def frame(args):
    d = display.Display()
    w = d.create_resource_object("window", int(args[0], 0))
    root = d.screen().root
    while True:
        tree = w.query_tree()
        if tree.parent.id == root.id:
            break
        w = tree.parent
    g = w.get_geometry()
    print(g.x, g.y, g.width, g.height)


if __name__ == "__main__":
    {"window": window, "frame": frame}[sys.argv[1]](sys.argv[2:])
