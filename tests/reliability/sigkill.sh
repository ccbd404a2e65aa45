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
. "${BASH_SOURCE%/*}/recording.sh"

mkdir -p "$dir/bin" "$dir/cwd"
cp "$program" "$dir/bin/mevascreenvideo"
(cd "$dir/cwd" && exec "$dir/bin/mevascreenvideo" >"$dir/stderr.txt" 2>&1) &
pid=$!
start_recording
record_for "$record_ms"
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
