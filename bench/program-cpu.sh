#!/usr/bin/env bash
# program-cpu.sh BEFORE AFTER [SECONDS] [DESKTOPS]: the recorder's CPU time
# (user + system, as the scheduler counts it: clock ticks are too coarse for
# an idle recording) over a recording of SECONDS (default 20), for two builds of
# the program side by side, one run each: on Xvfb at 1920x1080 and 3840x2160
# and on the headless sway session at 1920x1080, with the pointer moving
# ("idle") and with a window being typed into as well ("typing").
# DESKTOPS picks among x11-1080 x11-2160 sway-1080 (default: all three).
#   bench/program-cpu.sh /tmp/old/build/release/app/mevascreenvideo build/release/app/mevascreenvideo
# A figure for people; it asserts nothing. Needs the release build's
# screen_typist (tests/e2e/linux) and the end-to-end tools of both desktops.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
before=$(readlink -f "$1")
after=$(readlink -f "$2")
seconds=${3:-20}
desktops=${4:-x11-1080 x11-2160 sway-1080}
typist=$root/build/release/tests/e2e/linux/screen_typist
[ -x "$typist" ] || { echo "program-cpu: build the release preset first ($typist)" >&2; exit 1; }
record=$root/tests/e2e/wayland/record-cpu.sh

one() {  # desktop program mode
  local args=("$2" "$seconds")
  [ "$3" = typing ] && args+=("$typist")
  case $1 in
    x11-*) "$root/tests/e2e/linux/with-xvfb.sh" "$( [ "$1" = x11-1080 ] && echo 1920x1080x24 || echo 3840x2160x24)" \
             "$record" "${args[@]}" ;;
    sway-1080) MSV_SWAY_SIZE=1920x1080 "$root/tests/e2e/wayland/with-sway.sh" "$record" "${args[@]}" ;;
  esac 2>/dev/null | grep ' recording, CPU ' | sed 's/.*scheduler \([0-9.]*\) s.*, \([0-9]*\) pictures/\1 \2/'
}

printf '%-10s %-7s %22s %22s\n' desktop mode "before: CPU s (core %)" "after: CPU s (core %)"
for d in $desktops; do
  for mode in idle typing; do
    b=$(one "$d" "$before" "$mode"); a=$(one "$d" "$after" "$mode")
    share() { awk -v c="${1%% *}" -v s="$seconds" 'BEGIN{printf "%.4f (%.2f %%)", c, 100 * c / s}'; }
    printf '%-10s %-7s %22s %22s   pictures %s / %s\n' "$d" "$mode" "$(share "$b")" "$(share "$a")" \
      "${b##* }" "${a##* }"
  done
done
