#!/usr/bin/python3
# portal-ready.py SECONDS: waits until the ScreenCast portal opens sessions,
# for at most SECONDS. A backend is on the bus before it can cast: the KDE
# one learns of KWin's screen-cast interface only once KWin announces it,
# and until then refuses every session. A desktop starts its portal long
# before anyone records; the test sessions wait for it here instead.
import sys, time
from gi.repository import Gio, GLib

bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
PORTAL, PATH = "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop"
sender = bus.get_unique_name()[1:].replace(".", "_")
end = time.monotonic() + float(sys.argv[1])
n = 0
while time.monotonic() < end:
    n += 1
    token = "msvready%d" % n
    request = "/org/freedesktop/portal/desktop/request/%s/%s" % (sender, token)
    answer = []
    loop = GLib.MainLoop()

    def response(conn, s, path, iface, signal, params):
        answer.append(params.unpack())
        loop.quit()

    sub = bus.signal_subscribe(PORTAL, "org.freedesktop.portal.Request", "Response", request, None, 0, response)
    opts = {"handle_token": GLib.Variant("s", token), "session_handle_token": GLib.Variant("s", token)}
    try:
        bus.call_sync(PORTAL, PATH, "org.freedesktop.portal.ScreenCast", "CreateSession",
                      GLib.Variant("(a{sv})", (opts,)), None, Gio.DBusCallFlags.NONE, 10000, None)
        GLib.timeout_add(5000, loop.quit)
        loop.run()
    except GLib.Error:
        pass
    bus.signal_unsubscribe(sub)
    if answer and answer[0][0] == 0:
        session = answer[0][1].get("session_handle")
        if session:
            bus.call_sync(PORTAL, session, "org.freedesktop.portal.Session", "Close", None, None,
                          Gio.DBusCallFlags.NONE, 5000, None)
        sys.exit(0)
    time.sleep(0.2)
print("portal-ready: the portal opened no screen-cast session in %s s" % sys.argv[1], file=sys.stderr)
sys.exit(1)
