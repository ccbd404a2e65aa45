#!/usr/bin/env bash
# with-kde.sh [--preload=FILE] COMMAND...
#
# Runs COMMAND inside a private headless KDE Plasma desktop: kwin_wayland
# with its virtual backend (one 1280x720 output) and XWayland, its own session
# bus, PipeWire with WirePlumber, and the ScreenCast portal with the KDE
# backend (xdg-desktop-portal-kde), all as the user nobody with its own
# XDG_RUNTIME_DIR and HOME.
#
#   --preload=FILE  kwin_wayland runs with FILE preloaded (kwin_cast_preload.so:
#                   the virtual backend then gives output casts their pictures)
#
# kwin_wayland runs from a copy: the installed one carries the file capability
# cap_sys_resource, which a container's bounding set may refuse to exec.
# KWin lets every client use its restricted interfaces (fake input, screen
# casts, screenshots); the portal's dialog and the desktop are driven through
# drive-kde.py (pointer and keys with KWin's fake input, screenshots with its
# ScreenShot2 service).
#
# COMMAND sees WAYLAND_DISPLAY, DISPLAY (XWayland), DBUS_SESSION_BUS_ADDRESS,
# XDG_RUNTIME_DIR, XDG_SESSION_TYPE=wayland, XDG_CURRENT_DESKTOP=KDE,
# MSV_SESSION (the session's folder: logs, pids/*.pid), MSV_DESKTOP=kde,
# MSV_DRIVE (the driver) and MSV_PRELOAD (the preload, or empty).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source-path=SCRIPTDIR source=../common/session.sh
. "$here/../common/session.sh"

if [ "${1:-}" = "--inside" ]; then
  # ---- as nobody, inside dbus-run-session --------------------------------
  shift
  session_inside
  export XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=KDE KDE_SESSION_VERSION=5 KDE_FULL_SESSION=true
  export KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1
  export MSV_DESKTOP=kde MSV_DRIVE=$dir/bin/drive-kde.py
  # PipeWire first: KWin's screen casts connect to it when it starts.
  start_pipewire
  cat >"$dir/kwin-ready.sh" <<READY
#!/bin/sh
env | grep -E '^(WAYLAND_DISPLAY|DISPLAY|XAUTHORITY)=' >"$dir/kwin.env.tmp"; mv "$dir/kwin.env.tmp" "$dir/kwin.env"
exec sleep infinity
READY
  chmod 0755 "$dir/kwin-ready.sh"
  # The preload unsets LD_PRELOAD for KWin's children itself.
  start kwin env ${MSV_PRELOAD:+LD_PRELOAD="$MSV_PRELOAD"} "$dir/bin/kwin_wayland" --virtual --xwayland \
    --width 1280 --height 720 --no-lockscreen "$dir/kwin-ready.sh"
  wait_for kwin 300 test -s "$dir/kwin.env"
  set -a
  # shellcheck disable=SC1091
  . "$dir/kwin.env"
  set +a
  wait_for "KWin's D-Bus service" 100 on_bus org.kde.KWin
  # Its screen-cast and Wayland messages in its log, for a failing test to show.
  # Its dialog is a Qt Quick scene, and there is no GPU here: on Mesa's llvmpipe
  # Qt draws the scene from a render thread of its own, and when Share closes
  # the dialog that thread can still be in eglSwapBuffers on the window while
  # the GUI thread destroys it; the backend then dies of SIGSEGV in Mesa's
  # Wayland platform (QSGRenderThread: QOpenGLContext::swapBuffers,
  # eglSwapBuffers), the more often the busier the machine. Qt Quick's software
  # scene graph, the setting for a desktop without a GPU, paints on the GUI
  # thread into shared-memory buffers: no EGL surface, no render thread.
  QT_QUICK_BACKEND=software QT_QPA_PLATFORM=wayland QT_LOGGING_RULES='xdp-kde-*=true' \
    start portal-kde /usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde
  wait_for "the KDE portal backend" 150 on_bus org.freedesktop.impl.portal.desktop.kde
  start_portal
  "$dir/bin/portal-ready.py" 30
  session_exit "$@"
fi

# ---- as the caller ----------------------------------------------------------
preload=
while [ $# -gt 0 ]; do
  case $1 in
    --preload=*) preload=${1#--preload=}; shift ;;
    --) shift; break ;;
    -*) echo "with-kde: unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: with-kde.sh [--preload=FILE] COMMAND..." >&2; exit 2; }
session_dir msv-kde
trap 'rm -rf "$dir"' EXIT
cp /usr/bin/kwin_wayland "$dir/bin/kwin_wayland"  # cp leaves the file capability behind
if [ -n "$preload" ]; then
  cp "$preload" "$dir/bin/kwin_cast_preload.so"
  preload=$dir/bin/kwin_cast_preload.so
fi
# KWin's pointer and keyboard for the driver: a small fake-input client.
protocol=/usr/share/plasma-wayland-protocols/fake-input.xml
wayland-scanner client-header "$protocol" "$dir/fake-input-client.h"
wayland-scanner private-code "$protocol" "$dir/fake-input.c"
gcc -O2 -I"$dir" -o "$dir/bin/kde-input" "$here/kde-input.c" "$dir/fake-input.c" -lwayland-client
cp "$here/drive-kde.py" "$here/portal-ready.py" "$here/drive.py" "$dir/bin/"
session_command "$@"
session_run "$here/with-kde.sh" MSV_PRELOAD="$preload"
