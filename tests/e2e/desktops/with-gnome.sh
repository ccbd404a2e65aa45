#!/usr/bin/env bash
# with-gnome.sh COMMAND...
#
# Runs COMMAND inside a private headless GNOME desktop: mutter 43 with one
# virtual monitor (1280x720) and XWayland, its own session bus, PipeWire with
# WirePlumber, and the ScreenCast portal with the GNOME backend
# (xdg-desktop-portal-gnome), all as the user nobody with its own
# XDG_RUNTIME_DIR and HOME. The portal's dialog and the desktop are driven
# through drive-gnome.py (mutter's own pointer and keyboard, and pictures of
# the monitor, through its RemoteDesktop and ScreenCast services).
#
# COMMAND sees WAYLAND_DISPLAY, DISPLAY (XWayland), DBUS_SESSION_BUS_ADDRESS,
# XDG_RUNTIME_DIR, XDG_SESSION_TYPE=wayland, XDG_CURRENT_DESKTOP=GNOME,
# MSV_SESSION (the session's folder: logs, pids/*.pid), MSV_DESKTOP=gnome
# and MSV_DRIVE (the driver).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source-path=SCRIPTDIR source=../common/session.sh
. "$here/../common/session.sh"

if [ "${1:-}" = "--inside" ]; then
  # ---- as nobody, inside dbus-run-session --------------------------------
  shift
  session_inside
  export XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=GNOME GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 GTK_A11Y=none
  export MSV_DESKTOP=gnome MSV_DRIVE=$dir/bin/drive-gnome.py
  # mutter runs its argument once its Wayland display and XWayland are up.
  start mutter mutter --headless --wayland --virtual-monitor 1280x720 -- \
    sh -c "env | grep -E '^(WAYLAND_DISPLAY|DISPLAY|XAUTHORITY)=' >'$dir/mutter.env.tmp'; mv '$dir/mutter.env.tmp' '$dir/mutter.env'; exec sleep infinity"
  wait_for mutter 300 test -s "$dir/mutter.env"
  set -a
  # shellcheck disable=SC1091
  . "$dir/mutter.env"
  set +a
  wait_for "mutter's screen cast" 100 on_bus org.gnome.Mutter.ScreenCast
  start_pipewire
  start portal-gnome /usr/libexec/xdg-desktop-portal-gnome --verbose
  wait_for "the GNOME portal backend" 150 on_bus org.freedesktop.impl.portal.desktop.gnome
  start_portal
  "$dir/bin/portal-ready.py" 30
  session_exit "$@"
fi

# ---- as the caller ----------------------------------------------------------
[ $# -gt 0 ] || { echo "usage: with-gnome.sh COMMAND..." >&2; exit 2; }
session_dir msv-gnome
trap 'rm -rf "$dir"' EXIT
cp "$here/drive-gnome.py" "$here/portal-ready.py" "$here/drive.py" "$dir/bin/"
session_command "$@"
session_run "$here/with-gnome.sh"
