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

if [ "${1:-}" = "--inside" ]; then
  # ---- as nobody, inside dbus-run-session --------------------------------
  shift
  dir=$MSV_SESSION
  pids=()
  stop_all() {
    local i f
    # Also what COMMAND started again in their place (pid files under pids/).
    for f in "$dir"/pids/*.pid; do
      [ -e "$f" ] && pids+=("$(cat "$f")")
    done
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do wait "${pids[i]}" 2>/dev/null || true; done
  }
  trap stop_all EXIT
  wait_for() {  # wait_for WHAT TENTHS TEST...
    local what=$1 n=$2
    shift 2
    for ((k = 0; k < n; k++)); do
      "$@" >/dev/null 2>&1 && return 0
      sleep 0.1
    done
    echo "with-sway: $what did not come up; logs in $dir" >&2
    tail -n 20 "$dir"/*.log >&2 || true
    return 1
  }
  on_bus() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner "string:$1" | grep -q 'boolean true'
  }
  start() {  # start NAME COMMAND...: background, log and pid file under the session
    local name=$1
    shift
    "$@" >"$dir/$name.log" 2>&1 &
    pids+=($!)
    echo $! >"$dir/pids/$name.pid"
  }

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
    start pipewire pipewire
    wait_for pipewire 100 test -S "$XDG_RUNTIME_DIR/pipewire-0"
    start wireplumber wireplumber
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
    start portal /usr/libexec/xdg-desktop-portal -v
    wait_for "the portal" 100 on_bus org.freedesktop.portal.Desktop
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
dir=$(mktemp -d /tmp/msv-sway.XXXXXX)
chmod 0755 "$dir"
cleanup() { rm -rf "$dir"; }
trap cleanup EXIT
mkdir -p "$dir/run" "$dir/home" "$dir/pids" "$dir/bin"
chmod 0700 "$dir/run"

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

# A session bus of our own: no services started on demand but the permission store.
mkdir -p "$dir/services"
cp /usr/share/dbus-1/services/org.freedesktop.impl.portal.PermissionStore.service "$dir/services/"
cat >"$dir/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:dir=$dir/run</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$dir/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF

user=nobody
runs_as() { setpriv --reuid="$user" --regid=nogroup --clear-groups "$@"; }
if [ "$(id -u)" -ne 0 ]; then
  runs_as() { "$@"; }
  user=$(id -un)
fi
# Copy what nobody could not reach where it lies.
cmd=$(command -v "$1") || { echo "with-sway: no command $1" >&2; exit 2; }
if ! runs_as test -x "$cmd"; then
  cp "$cmd" "$dir/bin/"
  cmd=$dir/bin/$(basename "$cmd")
fi
shift
# Its arguments too, where they name such a file (a script run by bash).
args=()
for a in "$@"; do
  if [ -f "$a" ] && ! runs_as test -r "$a"; then
    mkdir -p "$dir/bin/args"
    cp "$a" "$dir/bin/args/"
    a=$dir/bin/args/$(basename "$a")
  fi
  args+=("$a")
done
set -- "${args[@]}"
if [ -n "${MSV_PROGRAM:-}" ] && ! runs_as test -r "$MSV_PROGRAM"; then
  cp "$MSV_PROGRAM" "$dir/bin/"
  MSV_PROGRAM=$dir/bin/$(basename "$MSV_PROGRAM")
  export MSV_PROGRAM
fi
cp "$here/with-sway.sh" "$dir/bin/with-sway.sh"
chmod -R a+rX "$dir/bin"
[ "$(id -u)" -ne 0 ] || chown -R "$user" "$dir"
chmod 0700 "$dir/run"

set +e
runs_as env -u DBUS_SESSION_BUS_ADDRESS -u XDG_SEAT -u XDG_SESSION_ID \
  HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" XDG_CONFIG_HOME="$dir/home/.config" \
  MSV_SESSION="$dir" MSV_PORTAL="$portal" MSV_PIPEWIRE="$pipewire" MSV_XDPW="$xdpw" \
  dbus-run-session --config-file="$dir/bus.conf" -- "$dir/bin/with-sway.sh" --inside "$cmd" "$@"
rc=$?
set -e
if [ $rc -ne 0 ] && [ -n "${MSV_KEEP_SESSION_LOGS:-}" ]; then
  mkdir -p "$MSV_KEEP_SESSION_LOGS" && cp "$dir"/*.log "$MSV_KEEP_SESSION_LOGS/" 2>/dev/null || true
fi
exit $rc
