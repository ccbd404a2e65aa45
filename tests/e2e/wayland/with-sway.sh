#!/usr/bin/env bash
# with-sway.sh [--chooser=none|script] [--no-portal] [--no-pipewire] COMMAND...
#
# Runs COMMAND inside a private headless Wayland desktop: sway (one output,
# HEADLESS-1 at 1280x720, with a known background picture, XWayland on), its
# own session bus, PipeWire with WirePlumber, and the ScreenCast portal with
# the wlroots backend. wayvnc runs only so that the seat has a pointer and a
# keyboard (`swaymsg seat - cursor set X Y` then moves the pointer).
#
# sway refuses to run as root, so the whole session, COMMAND included, runs as
# the user nobody, with its own XDG_RUNTIME_DIR (mode 0700) and HOME. COMMAND,
# the files among its arguments and $MSV_PROGRAM are copied into the session
# when nobody cannot reach them where they are (a clone under /root).
#
#   --chooser=none    the portal casts HEADLESS-1 without asking (default)
#   --chooser=script  the portal asks $MSV_SESSION/chooser.sh, which logs each
#                     question to chooser.log and answers with chooser.answer
#                     (empty: what the portal hears when a user cancels;
#                     "wait": a dialog left open)
#   --no-portal       no ScreenCast portal on the bus
#   --no-pipewire     no PipeWire (the portal runs without it)
#
# COMMAND sees WAYLAND_DISPLAY, DISPLAY (XWayland), SWAYSOCK,
# DBUS_SESSION_BUS_ADDRESS, XDG_RUNTIME_DIR, XDG_SESSION_TYPE=wayland and
# MSV_SESSION (the session's folder: logs, bg.png, pids/*.pid).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source-path=SCRIPTDIR source=../common/session.sh
. "$here/../common/session.sh"

if [ "${1:-}" = "--inside" ]; then
  # ---- as nobody, inside dbus-run-session --------------------------------
  shift
  session_inside

  export WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 WLR_HEADLESS_OUTPUTS=1
  export XDG_CURRENT_DESKTOP=sway XDG_SESSION_TYPE=wayland
  unset DISPLAY WAYLAND_DISPLAY SWAYSOCK
  start sway sway -c "$dir/sway.config"
  wait_for sway 200 test -s "$dir/sway.env"
  # shellcheck disable=SC1091
  . "$dir/sway.env"
  export WAYLAND_DISPLAY DISPLAY SWAYSOCK
  wait_for "sway's output" 100 sh -c 'swaymsg -t get_outputs | grep -q "\"HEADLESS-1\""'

  if [ "$MSV_PIPEWIRE" = 1 ]; then
    start_pipewire
  fi
  start wayvnc wayvnc -u "$dir/vnc.sock"
  # Pointer and keyboard on the seat: capabilities 3.
  wait_for "the seat's pointer" 100 sh -c 'swaymsg -t get_seats | grep -q "\"capabilities\": 3"'
  swaymsg -q seat - cursor set 640 360

  if [ "$MSV_PORTAL" = 1 ]; then
    start portal-wlr "$MSV_XDPW" -c "$dir/portal-wlr.config" -l "${MSV_XDPW_LOG:-DEBUG}"
    if [ "$MSV_PIPEWIRE" = 1 ]; then
      wait_for "the wlroots portal backend" 100 on_bus org.freedesktop.impl.portal.desktop.wlr
    else
      # Without PipeWire it gives up at once; the portal then has no screen cast to offer.
      wait_for "the wlroots portal backend to give up" 100 sh -c "! kill -0 $(cat "$dir/pids/portal-wlr.pid")"
    fi
    start_portal
  fi

  set +e
  "$@"
  rc=$?
  set -e
  swaymsg -q exit 2>/dev/null || true
  exit $rc
fi

# ---- as the caller ----------------------------------------------------------
chooser=none
portal=1
pipewire=1
while [ $# -gt 0 ]; do
  case $1 in
    --chooser=none | --chooser=script) chooser=${1#--chooser=}; shift ;;
    --no-portal) portal=0; shift ;;
    --no-pipewire) pipewire=0; shift ;;
    --) shift; break ;;
    -*) echo "with-sway: unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: with-sway.sh [--chooser=none|script] [--no-portal] [--no-pipewire] COMMAND..." >&2; exit 2; }

xdpw=$("$here/portal-wlr.sh")
session_dir msv-sway
trap 'rm -rf "$dir"' EXIT

# The background: soft gradients, flat panels and strokes like lines of text.
convert -size 1280x720 gradient:'#2a4a78-#c8a050' \
  -fill '#f4f4f0' -draw 'rectangle 80,60 506,300' \
  -fill '#203048' -draw 'rectangle 640,72 1066,252' \
  -fill '#e8d8b0' -draw 'rectangle 128,432 448,612' \
  -fill '#ffffff' -draw 'rectangle 768,396 1194,636' \
  -fill '#303030' -draw 'rectangle 96,80 470,81' -draw 'rectangle 96,94 420,95' -draw 'rectangle 96,108 450,109' \
  -fill '#e0e0e0' -draw 'rectangle 660,92 1000,93' -draw 'rectangle 660,106 940,107' \
  -fill '#202020' -draw 'rectangle 790,420 1150,421' -draw 'rectangle 790,434 1100,435' \
  -fill '#a02020' -draw 'circle 600,360 640,400' \
  "PNG24:$dir/bg.png"

cat >"$dir/sway.config" <<EOF
output HEADLESS-1 resolution 1280x720 position 0 0 bg $dir/bg.png fill
xwayland enable
default_border none
default_floating_border none
focus_on_window_activation focus
for_window [shell="xwayland"] floating enable
seat * hide_cursor 0
exec $dir/sway-ready.sh
EOF
cat >"$dir/sway-ready.sh" <<EOF
#!/bin/sh
{ echo "WAYLAND_DISPLAY=\$WAYLAND_DISPLAY"; echo "DISPLAY=\$DISPLAY"; echo "SWAYSOCK=\$SWAYSOCK"; } >"$dir/sway.env.tmp"
mv "$dir/sway.env.tmp" "$dir/sway.env"
EOF
if [ "$chooser" = none ]; then
  printf '[screencast]\nchooser_type=none\noutput_name=HEADLESS-1\n' >"$dir/portal-wlr.config"
else
  printf '[screencast]\nchooser_type=simple\nchooser_cmd=%s/chooser.sh\n' "$dir" >"$dir/portal-wlr.config"
fi
cat >"$dir/chooser.sh" <<EOF
#!/bin/sh
date +%s.%N >>"$dir/chooser.log"
# "wait": a user who leaves the dialog open (for half a minute).
if [ "\$(cat "$dir/chooser.answer" 2>/dev/null)" = wait ]; then exec sleep 30; fi
cat "$dir/chooser.answer" 2>/dev/null
EOF
: >"$dir/chooser.answer"
chmod 0755 "$dir/sway-ready.sh" "$dir/chooser.sh"

session_command "$@"
session_run --keep-env "$here/with-sway.sh" MSV_PORTAL="$portal" MSV_PIPEWIRE="$pipewire" MSV_XDPW="$xdpw"
