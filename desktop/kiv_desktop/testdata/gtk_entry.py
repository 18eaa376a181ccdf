#!/usr/bin/env python3
"""A GTK 3 window holding one text entry, for the IBus tests (python3-gi).

  gtk_entry.py
      shows the window, prints its X window id once it is mapped, and runs until killed.
"""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import GdkX11, Gtk  # noqa: E402,F401


def mapped(window, _event):
    print(window.get_window().get_xid(), flush=True)
    return False


def main():
    window = Gtk.Window(title="ibus-entry")
    window.add(Gtk.Entry())
    window.connect("map-event", mapped)
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    Gtk.main()
    return 0


if __name__ == "__main__":
    sys.exit(main())
