#!/usr/bin/python3
"""A stand-in for GNOME Shell's extension service on a private bus, for the tests.

Owns org.gnome.Shell.Extensions and serves /org/gnome/Shell/Extensions. The test drives it
through the interface org.orvane.Test on the same object:
  Configure(s json)  {"shell_version": "45.1" (a JSON string gives "s", a number "d"),
                      "info": {"<uuid>": {"state": 1.0, "version": 3.0, ...}},
                      "enable": true, "uninstall": false,
                      "fail": ["GetExtensionInfo", ...]}     (those methods answer an error)
  Counters() -> s     the calls made so far, as JSON {"GetAll": 1, ...}
Prints "ready" once the name is owned.
"""
import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

IFACE = "org.gnome.Shell.Extensions"
PATH = "/org/gnome/Shell/Extensions"


def variant(v):
    if isinstance(v, bool):
        return dbus.Boolean(v, variant_level=1)
    if isinstance(v, (int, float)):
        return dbus.Double(v, variant_level=1)
    return dbus.String(v, variant_level=1)


class Service(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, PATH)
        self.config = {"shell_version": "45.0", "info": {}, "enable": True, "uninstall": True, "fail": []}
        self.counters = {}

    def count(self, name):
        self.counters[name] = self.counters.get(name, 0) + 1
        if name in self.config.get("fail", []):
            raise dbus.exceptions.DBusException("failing on purpose", name="org.orvane.Test.Failed")

    @dbus.service.method("org.orvane.Test", in_signature="s", out_signature="")
    def Configure(self, text):
        self.config.update(json.loads(text))

    @dbus.service.method("org.orvane.Test", in_signature="", out_signature="s")
    def Counters(self):
        return json.dumps(self.counters)

    @dbus.service.method(IFACE, in_signature="s", out_signature="a{sv}")
    def GetExtensionInfo(self, uuid):
        self.count("GetExtensionInfo")
        info = self.config["info"].get(str(uuid), {})
        return dbus.Dictionary({k: variant(v) for k, v in info.items()}, signature="sv")

    @dbus.service.method(IFACE, in_signature="s", out_signature="b")
    def EnableExtension(self, uuid):
        self.count("EnableExtension")
        self.counters["EnableExtension:" + str(uuid)] = 1
        return bool(self.config["enable"])

    @dbus.service.method(IFACE, in_signature="s", out_signature="b")
    def UninstallExtension(self, uuid):
        self.count("UninstallExtension")
        self.counters["UninstallExtension:" + str(uuid)] = 1
        return bool(self.config["uninstall"])

    def properties(self):
        return {"ShellVersion": variant(self.config["shell_version"])}

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        self.count("Get")
        props = self.properties()
        if interface != IFACE or name not in props:
            raise dbus.exceptions.DBusException("no such property", name="org.freedesktop.DBus.Error.InvalidArgs")
        return props[name]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        self.count("GetAll")
        if self.config.get("hide_from_getall"):
            return dbus.Dictionary({}, signature="sv")
        return dbus.Dictionary(self.properties() if interface == IFACE else {}, signature="sv")


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(sys.argv[1])
    service = Service(bus)
    name = dbus.service.BusName(IFACE, bus)
    print("ready", flush=True)
    loop = GLib.MainLoop()
    bus.call_on_disconnection(lambda *_: loop.quit())
    loop.run()
    del name, service


if __name__ == "__main__":
    main()
