#!/usr/bin/env bash
# with-xvfb.sh WxHxD COMMAND...: runs COMMAND on a private Xvfb screen of that
# size. Xvfb picks a free display number itself (-displayfd), so any number of
# these run side by side. The screen's size is exported as XVFB_SIZE.
set -euo pipefail
size=$1; shift
dir=$(mktemp -d /tmp/msv-xvfb.XXXXXX)
cleanup() {
  [ -n "${xpid:-}" ] && kill "$xpid" 2>/dev/null && wait "$xpid" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
exec 9>"$dir/displayfd"
Xvfb -displayfd 9 -screen 0 "$size" -nolisten tcp -noreset >"$dir/xvfb.log" 2>&1 &
xpid=$!
exec 9>&-
for _ in $(seq 1 200); do
  [ -s "$dir/displayfd" ] && break
  kill -0 "$xpid" 2>/dev/null || { cat "$dir/xvfb.log" >&2; echo "with-xvfb: Xvfb did not start" >&2; exit 1; }
  sleep 0.05
done
[ -s "$dir/displayfd" ] || { echo "with-xvfb: Xvfb gave no display number" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$dir/displayfd")"
export XVFB_SIZE=${size%x*}
unset WAYLAND_DISPLAY
"$@"
