#!/usr/bin/python3
# drive-kde.py serve: drives the KDE test session as a person would, one
# command a line on stdin, each answered "ok" or "error WHY":
#   move X Y | click | chord KEY... | shot FILE
#   choose | share | cancel     in the portal's "Screen Sharing" dialog: the
#                               output's card, then Share, or Cancel
# The pointer and keys are KWin's own (kde-input, its fake-input protocol);
# the screenshot is KWin's picture of the workspace, cursor included
# (org.kde.KWin.ScreenShot2).
import os, subprocess, sys
from gi.repository import Gio, GLib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from drive import hand_click, serve  # noqa: E402

here = os.path.dirname(os.path.abspath(__file__))
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
inp = subprocess.Popen([here + "/kde-input"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
if inp.stdout.readline().strip() != "ready":
    raise SystemExit("drive-kde: kde-input did not start")
# The dialog on a 1280x720 output: centred, of a fixed size; the output is
# the second card (the first makes a new virtual output).
DIALOG = {"choose": (768, 330), "share": (779, 603), "cancel": (867, 603)}
# Linux key codes (input-event-codes.h) of the keys we name.
KEYS = {"Return": 28, "Tab": 15, "Escape": 1, "space": 57, "Alt_L": 56, "F8": 66}


def to_input(line):
    inp.stdin.write(line + "\n")
    inp.stdin.flush()
    if inp.stdout.readline().strip() != "ok":
        raise RuntimeError("kde-input: no answer")


def shot(path):
    r, w = os.pipe()
    fds = Gio.UnixFDList.new()
    fds.append(w)
    os.close(w)
    opts = {"include-cursor": GLib.Variant("b", True), "native-resolution": GLib.Variant("b", True)}
    reply, _ = bus.call_with_unix_fd_list_sync(
        "org.kde.KWin", "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2", "CaptureWorkspace",
        GLib.Variant("(a{sv}h)", (opts, 0)), GLib.VariantType("(a{sv})"), Gio.DBusCallFlags.NONE, 10000, fds, None)
    fds = None  # its copy of the pipe's end closed, or the read never ends
    with os.fdopen(r, "rb") as f:
        data = f.read()
    meta = reply.unpack()[0]
    w, h, stride, fmt = meta["width"], meta["height"], meta["stride"], meta["format"]
    # QImage's 32-bit formats (RGB32 4, ARGB32 5, ARGB32_Premultiplied 6): B, G, R, A in memory.
    if fmt not in (4, 5, 6):
        raise RuntimeError("unexpected QImage format %d" % fmt)
    rgb = bytearray(w * h * 3)
    for y in range(h):
        row = data[y * stride:y * stride + w * 4]
        o = y * w * 3
        rgb[o:o + w * 3:3] = row[2::4]
        rgb[o + 1:o + w * 3:3] = row[1::4]
        rgb[o + 2:o + w * 3:3] = row[0::4]
    with open(path + ".tmp", "wb") as f:
        f.write(b"P6 %d %d 255\n" % (w, h) + rgb)
    os.rename(path + ".tmp", path)


def run(words):
    op = words[0]
    if op in DIALOG:
        hand_click(lambda x, y: to_input("move %d %d" % (x, y)), lambda: to_input("click"), *DIALOG[op])
    elif op in ("move", "click"):
        to_input(" ".join(words))
    elif op == "chord":
        to_input("chord " + " ".join(str(KEYS.get(k, k)) for k in words[1:]))
    elif op == "shot":
        shot(words[1])
    else:
        raise RuntimeError("unknown command " + op)


serve(run)
