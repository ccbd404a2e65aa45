#!/usr/bin/python3
# drive-gnome.py serve: drives the GNOME test session as a person would, one
# command a line on stdin, each answered "ok" or "error WHY":
#   move X Y | click | chord KEY... | shot FILE
#   choose | share | cancel     in the portal's "Screen Share" dialog: the
#                               monitor's row, then Share, or Cancel
# The pointer and keys are mutter's own (org.gnome.Mutter.RemoteDesktop); the
# screenshot is a picture of the monitor, cursor drawn in, from a screen cast
# of it (org.gnome.Mutter.ScreenCast, read with GStreamer's pipewiresrc).
# mutter's pointer drives native windows (the portal's dialog) and is the
# one the monitor shows; XWayland's windows take their clicks from XWayland.
import os, subprocess, sys, time
from gi.repository import Gio, GLib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from drive import hand_click, serve  # noqa: E402

bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
RD, SC = "org.gnome.Mutter.RemoteDesktop", "org.gnome.Mutter.ScreenCast"


def call(dest, path, iface, method, args=None, sig=None):
    return bus.call_sync(dest, path, iface, method, args, GLib.VariantType(sig) if sig else None,
                         Gio.DBusCallFlags.NONE, 10000, None)


rd = call(RD, "/org/gnome/Mutter/RemoteDesktop", RD, "CreateSession", None, "(o)")[0]
sid = call(RD, rd, "org.freedesktop.DBus.Properties", "Get", GLib.Variant("(ss)", (RD + ".Session", "SessionId")),
           "(v)")[0]
sc = call(SC, "/org/gnome/Mutter/ScreenCast", SC, "CreateSession",
          GLib.Variant("(a{sv})", ({"remote-desktop-session-id": GLib.Variant("s", sid)},)), "(o)")[0]
state = call("org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig", "org.gnome.Mutter.DisplayConfig",
             "GetCurrentState")
connector = state[1][0][0][0]  # the one monitor
stream = call(SC, sc, SC + ".Session", "RecordMonitor",
              GLib.Variant("(sa{sv})", (connector, {"cursor-mode": GLib.Variant("u", 1)})), "(o)")[0]
node = []
loop = GLib.MainLoop()


def added(conn, sender, path, iface, signal, params):
    node.append(params[0])
    loop.quit()


bus.signal_subscribe(SC, SC + ".Stream", "PipeWireStreamAdded", stream, None, 0, added)
call(RD, rd, RD + ".Session", "Start")
GLib.timeout_add(10000, loop.quit)
loop.run()
if not node:
    raise SystemExit("drive-gnome: mutter's screen cast gave no stream")

# The dialog on a 1280x720 monitor: centred, of a fixed size.
DIALOG = {"choose": (640, 386), "share": (852, 233), "cancel": (430, 233)}
KEYS = {"Return": 0xFF0D, "Tab": 0xFF09, "Escape": 0xFF1B, "space": 0x20, "Alt_L": 0xFFE9, "F8": 0xFFC5}


def key(sym, down):
    call(RD, rd, RD + ".Session", "NotifyKeyboardKeysym", GLib.Variant("(ub)", (sym, down)))


def move(x, y):
    call(RD, rd, RD + ".Session", "NotifyPointerMotionAbsolute", GLib.Variant("(sdd)", (stream, float(x), float(y))))


def click():
    call(RD, rd, RD + ".Session", "NotifyPointerButton", GLib.Variant("(ib)", (0x110, True)))  # BTN_LEFT
    time.sleep(0.08)  # a hand's click
    call(RD, rd, RD + ".Session", "NotifyPointerButton", GLib.Variant("(ib)", (0x110, False)))


def run(words):
    op = words[0]
    if op in DIALOG:
        hand_click(move, click, *DIALOG[op])
    elif op == "move":
        move(words[1], words[2])
    elif op == "click":
        click()
    elif op == "chord":
        syms = [KEYS[k] for k in words[1:]]
        for s in syms:
            key(s, True)
            time.sleep(0.03)
        for s in reversed(syms):
            key(s, False)
    elif op == "shot":
        # The stream sends a picture as soon as it is connected.
        subprocess.run(["gst-launch-1.0", "-q", "pipewiresrc", "path=%d" % node[0], "num-buffers=1", "!",
                        "videoconvert", "!", "pngenc", "!", "filesink",
                        "location=" + words[1] + ".tmp"], check=True, timeout=20)
        subprocess.run(["mv", words[1] + ".tmp", words[1]], check=True)
    else:
        raise RuntimeError("unknown command " + op)


serve(run)
call(RD, rd, RD + ".Session", "Stop")
