#!/usr/bin/env bash
# sigkill.sh PROGRAM: run under with-xvfb.sh. Starts a copy of the recorder in
# a temporary folder, starts a recording with the mouse, kills the program
# with SIGKILL after some seconds and checks what the file kept: only whole
# 4096-byte buffers, a stream that starts with its sequence header and that
# ffprobe decodes to the end. Prints how many pictures survived out of about
# how many were captured (ticks of 250 ms since the click, 7 pictures each).
set -euo pipefail
program=$1
record_ms=${SIGKILL_AFTER_MS:-5000}
: "${DISPLAY:?run under with-xvfb.sh}" "${XVFB_SIZE:?run under with-xvfb.sh}"
W=${XVFB_SIZE%x*}
H=${XVFB_SIZE#*x}
dir=$(mktemp -d /tmp/msv-sigkill.XXXXXX)
pid=
cleanup() {
  [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
fail() { echo "sigkill: $*" >&2; [ -f "$dir/stderr.txt" ] && sed 's/^/program: /' "$dir/stderr.txt" >&2; exit 1; }
now_ms() { date +%s%3N; }

mkdir -p "$dir/bin" "$dir/cwd"
cp "$program" "$dir/bin/mevascreenvideo"
(cd "$dir/cwd" && exec "$dir/bin/mevascreenvideo" >"$dir/stderr.txt" 2>&1) &
pid=$!
timeout 15 xdotool search --sync --onlyvisible --name "Meva Screen Video 1.0" >/dev/null ||
  fail "the main window did not show"

# The window is centred, without a frame; the start face shows while the
# pointer is over it. Qt may drop the first moves onto a new window, so the
# pointer travels there in steps and the click is repeated until a file appears.
L=$(( (W - 250) / 2 ))
T=$(( (H - 120) / 2 ))
file=
for attempt in 1 2 3 4 5; do
  for step in 0 1 2 3 4; do
    xdotool mousemove $((L + 30 + 30 * step / 4)) $((T + 100 - 36 * step / 4))
    sleep 0.05
  done
  sleep 0.3
  clicked=$(now_ms)
  xdotool click 1
  for _ in $(seq 1 40); do
    file=$(ls "$dir/bin"/*.mpg 2>/dev/null | head -n1 || true)
    [ -n "$file" ] && break 2
    sleep 0.05
  done
done
[ -n "$file" ] || fail "no recording started after 5 clicks"

# Record for a while with the pointer moving, so that the pictures differ.
i=0
while [ $(( $(now_ms) - clicked )) -lt "$record_ms" ]; do
  xdotool mousemove $(( (i * 53) % W )) $(( (i * 31) % H ))
  i=$((i + 1))
  sleep 0.1
done
kill -0 "$pid" 2>/dev/null || fail "the program ended by itself"
kill -KILL "$pid"
killed=$(now_ms)
wait "$pid" 2>/dev/null || true
pid=

size=$(stat -c %s "$file")
ticks=$(( (killed - clicked) / 250 ))
captured=$(( ticks * 7 ))
[ "$size" -gt 0 ] || fail "nothing reached the file in $((killed - clicked)) ms"
[ $(( size % 4096 )) -eq 0 ] || fail "the file holds $size bytes, not whole buffers of 4096"
head=$(od -An -tx1 -N4 "$file" | tr -d ' \n')
[ "$head" = "000001b3" ] || fail "the file starts with $head, not a sequence header"

# Pictures in the file (the last one may be cut by the end of the last
# buffer), and the pictures ffprobe decodes from it.
packets=$(ffprobe -v error -f mpegvideo -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$file")
set +e
decoded=$(ffprobe -v error -f mpegvideo -count_frames -show_entries stream=nb_read_frames -of csv=p=0 "$file" 2>"$dir/ffprobe.err")
status=$?
set -e
[ "$status" -lt 128 ] || fail "ffprobe crashed (status $status)"
[ "$status" -eq 0 ] || fail "ffprobe failed: $(cat "$dir/ffprobe.err")"
[ "$decoded" -ge $(( packets - 1 )) ] || fail "ffprobe decoded $decoded of the $packets pictures in the file"
[ "$decoded" -ge 7 ] || fail "fewer than one tick's pictures survived"
echo "sigkill: killed $((killed - clicked)) ms after the click: $decoded pictures survived out of about $captured" \
     "captured ($ticks ticks); the file kept $size bytes ($((size / 4096)) buffers, $packets pictures begun)"
