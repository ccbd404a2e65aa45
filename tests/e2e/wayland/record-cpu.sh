#!/usr/bin/env bash
# record-cpu.sh PROGRAM [SECONDS [TYPIST]]: CPU time the recorder spends on a
# recording of SECONDS (default 20), on the desktop at hand, the pointer
# moving; with TYPIST (the screen_typist program) a window also changes as if
# someone typed into it. Run it inside with-sway.sh (Wayland, clicks through
# the compositor; MSV_SWAY_SIZE=WxH sets the output's size first) or
# with-xvfb.sh (X11, xdotool), or in with-gnome.sh or with-kde.sh (the
# desktop's dialog answered through the session's driver, MSV_DRIVE):
#   tests/e2e/wayland/with-sway.sh tests/e2e/wayland/record-cpu.sh build/release/app/mevascreenvideo
#   tests/e2e/linux/with-xvfb.sh 1280x720x24 tests/e2e/wayland/record-cpu.sh build/release/app/mevascreenvideo
#   tests/e2e/desktops/with-gnome.sh tests/e2e/wayland/record-cpu.sh build/release/app/mevascreenvideo
# Prints the process's user and system time between the start click (with a
# dialog: the recording's start) and the end of the recording, also as the
# scheduler counts it (finer), and the file's pictures. A figure for people;
# it asserts nothing.
set -euo pipefail
program=$(readlink -f "$1")
seconds=${2:-20}
typist=${3:+$(readlink -f "$3")}
dir=$(mktemp -d /tmp/msv-cpu.XXXXXX)
trap 'kill "$pid" ${tpid:-} 2>/dev/null || true; rm -rf "$dir"' EXIT
cp "$program" "$dir/mevascreenvideo"
cd "$dir"
if [ -n "${MSV_DRIVE:-}" ]; then
  # GNOME or KDE: the compositor's pointer through the driver, XWayland's
  # beside it for the program's own window.
  where=$MSV_DESKTOP
  coproc drive { "$MSV_DRIVE" serve; }
  read -r _ <&"${drive[0]}"
  to_drive() { echo "$*" >&"${drive[1]}"; read -r _ <&"${drive[0]}"; }
  move() { to_drive move "$1" "$2"; xdotool mousemove "$1" "$2"; }
  click() { xdotool click 1; }
  read -r w h < <(xdpyinfo | sed -n 's/.*dimensions: *\([0-9]*\)x\([0-9]*\) pixels.*/\1 \2/p')
elif [ -n "${WAYLAND_DISPLAY:-}" ]; then
  where=wayland
  move() { swaymsg -q seat - cursor set "$1" "$2"; }
  click() { swaymsg -q seat - cursor press button1; swaymsg -q seat - cursor release button1; }
  if [ -n "${MSV_SWAY_SIZE:-}" ]; then swaymsg -q output HEADLESS-1 resolution "$MSV_SWAY_SIZE"; sleep 1; fi
  read -r w h < <(grim - | identify -format '%w %h\n' -)
else
  where=x11
  move() { xdotool mousemove "$1" "$2"; }
  click() { xdotool click 1; }
  read -r w h < <(xdpyinfo | sed -n 's/.*dimensions: *\([0-9]*\)x\([0-9]*\) pixels.*/\1 \2/p')
fi
./mevascreenvideo >"$dir/log" 2>&1 &
pid=$!
sleep 2
cpu() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
# The same in nanoseconds, summed over the threads (a thread that ends in
# between takes its time along): clock ticks alone are too coarse for an idle
# recording's few hundredths of a second.
ns() { cat /proc/"$pid"/task/*/schedstat 2>/dev/null | awk '{s += $1} END {printf "%.0f", s}'; }
l=$(((w - 250) / 2)); t=$(((h - 120) / 2))
move $((l + 30)) $((t + 100)); move $((l + 60)) $((t + 64)); sleep 0.3
before=$(cpu); before_ns=$(ns)
click
if [ -n "${MSV_DRIVE:-}" ]; then
  # The desktop's dialog: the monitor, then Share; the recording's start is
  # when its file appears.
  sleep 3
  to_drive choose; sleep 0.4; to_drive share
  for ((i = 0; i < 150; i++)); do ls "$dir"/*.mpg >/dev/null 2>&1 && break; sleep 0.1; done
  before=$(cpu); before_ns=$(ns)
fi
# Started after the click: its window may lie where the start button was.
if [ -n "$typist" ]; then "$typist" 20 20 & tpid=$!; fi
# The pointer wanders so that the screen changes (the cast sends frames).
for ((i = 0; i < seconds * 4; i++)); do move $((100 + i * 7 % (w - 200))) $((100 + i * 5 % (h - 200))); sleep 0.25; done
after=$(cpu); after_ns=$(ns)
[ -n "${tpid:-}" ] && kill "$tpid" 2>/dev/null
kill -TERM "$pid"; wait "$pid" || true
hz=$(getconf CLK_TCK)
file=$(ls "$dir"/*.mpg 2>/dev/null | head -n1)
pictures=$( [ -n "$file" ] && ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 "$file" || echo 0)
echo "$where ${w}x${h}${typist:+ typing}: ${seconds} s recording, CPU $(awk -v a="$before" -v b="$after" -v hz="$hz" 'BEGIN{printf "%.2f", (b-a)/hz}') s (user+system; scheduler $(awk -v a="$before_ns" -v b="$after_ns" 'BEGIN{printf "%.4f", (b-a)/1e9}') s), $pictures pictures"
