#!/usr/bin/env bash
# compositor_end.sh: run inside tests/e2e/wayland/with-sway.sh with
# MSV_PROGRAM set. The recorder runs in the Wayland session through XWayland;
# a recording is started with the mouse and, about 3 s later, the compositor
# is killed, which takes XWayland with it. The program must complete the file,
# say so in one line on standard error and exit with status 1; the file must
# decode in ffmpeg without an error line, 7 pictures per tick.
set -euo pipefail
: "${MSV_SESSION:?run inside with-sway.sh}" "${MSV_PROGRAM:?the recorder}" "${DISPLAY:?XWayland}"
d=$MSV_SESSION/compositor-end
mkdir -p "$d/bin" "$d/cwd"
cp "$MSV_PROGRAM" "$d/bin/mevascreenvideo"
fail() { echo "compositor_end: $*" >&2; sed 's/^/program: /' "$d/err.txt" >&2 2>/dev/null || true; exit 1; }
(cd "$d/cwd" && exec "$d/bin/mevascreenvideo" >"$d/out.txt" 2>"$d/err.txt") &
pid=$!
w=
for _ in $(seq 1 150); do
  w=$(xdotool search --onlyvisible --name "Meva Screen Video 1.0" 2>/dev/null | head -n1 || true)
  [ -n "$w" ] && break
  sleep 0.1
done
[ -n "$w" ] || fail "the main window did not show"
eval "$(xdotool getwindowgeometry --shell "$w")"
# The start face shows while the pointer is over it; moved in steps, both as
# X and as the compositor see the pointer, and clicked until a file appears.
file=
for attempt in 1 2 3 4 5; do
  for step in 0 1 2 3 4; do
    px=$((X + 30 + 30 * step / 4)) py=$((Y + 100 - 36 * step / 4))
    xdotool mousemove "$px" "$py"
    swaymsg -q seat - cursor set "$px" "$py" 2>/dev/null || true
    sleep 0.05
  done
  sleep 0.3
  xdotool click 1
  for _ in $(seq 1 20); do
    file=$(ls "$d/bin"/*.mpg 2>/dev/null | head -n1 || true)
    [ -n "$file" ] && break 2
    sleep 0.05
  done
done
[ -n "$file" ] || fail "no recording started after 5 clicks"
sleep 3
kill -0 "$pid" 2>/dev/null || fail "the program ended by itself"
kill -KILL "$(cat "$MSV_SESSION/pids/sway.pid")"
for _ in $(seq 1 200); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.05
done
kill -0 "$pid" 2>/dev/null && fail "the program still runs 10 s after the compositor went"
set +e
wait "$pid"
status=$?
set -e
size=$(stat -c %s "$file")
decoded=$(ffprobe -v error -f mpegvideo -count_frames -show_entries stream=nb_read_frames -of csv=p=0 "$file" 2>&1)
errors=$(ffmpeg -nostdin -v error -f mpegvideo -i "$file" -f null - 2>&1 || true)
echo "compositor_end: exit status $status; the file kept $size bytes, $decoded pictures"
[ "$status" -eq 1 ] || fail "exit status $status, not 1"
[ "$(wc -l <"$d/err.txt")" -eq 1 ] || fail "not one line on standard error"
grep -qF "$file" "$d/err.txt" || fail "standard error does not name the completed file"
[ -z "$errors" ] || fail "ffmpeg: $errors"
[ "$decoded" -ge 7 ] && [ $((decoded % 7)) -eq 0 ] || fail "$decoded pictures, not 7 per tick"
