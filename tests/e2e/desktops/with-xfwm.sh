#!/usr/bin/env bash
# with-xfwm.sh COMMAND...: runs COMMAND on the X display at hand (DISPLAY, as
# with-xvfb.sh gives it) under the xfwm4 window manager, with a session bus
# and a home of its own (xfwm4 reads its settings through xfconfd on that
# bus: the defaults, Alt+F8 bound to resizing a window among them).
# The manager is ended when COMMAND ends, however it ends.
set -euo pipefail
if [ "${1:-}" != "--inside" ]; then
  [ -n "${DISPLAY:-}" ] || { echo "with-xfwm: no DISPLAY (run me inside with-xvfb.sh)" >&2; exit 2; }
  [ $# -gt 0 ] || { echo "usage: with-xfwm.sh COMMAND..." >&2; exit 2; }
  home=$(mktemp -d /tmp/msv-xfwm.XXXXXX)
  trap 'rm -rf "$home"' EXIT
  mkdir -m 0700 "$home/run"
  set +e
  env -u DBUS_SESSION_BUS_ADDRESS -u SESSION_MANAGER HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_RUNTIME_DIR="$home/run" \
    XDG_CACHE_HOME="$home/.cache" XDG_CURRENT_DESKTOP=XFCE NO_AT_BRIDGE=1 MSV_SESSION="$home" \
    dbus-run-session -- "$0" --inside "$@"
  exit $?
fi
shift
xfwm4 --compositor=off >"$MSV_SESSION/xfwm4.log" 2>&1 &
wm=$!
trap 'kill "$wm" 2>/dev/null; wait "$wm" 2>/dev/null || true' EXIT
# Up once it has announced itself on the root window (EWMH).
for ((k = 0; k < 200; k++)); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  kill -0 "$wm" 2>/dev/null || { cat "$MSV_SESSION/xfwm4.log" >&2; echo "with-xfwm: xfwm4 ended" >&2; exit 1; }
  sleep 0.1
done
xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id' || { echo "with-xfwm: xfwm4 did not come up" >&2; exit 1; }
set +e
"$@"
