#!/usr/bin/env bash
# session_end.sh PROGRAM HOW: the session ends under a running recording.
# Starts an X server of its own, a copy of the recorder in a temporary
# folder, starts a recording with the mouse and, about 3 s later, ends the
# session HOW:
#   display  the X server is killed (a crashed desktop, a logout that takes
#            the server with it): the program must complete the file, say so
#            in one line on standard error and exit with status 1
#   sigquit  SIGQUIT, as SIGTERM: the file completed, exit status 0; the
#            program starts with SIGQUIT ignored, as a background job of a
#            shell does, and must still end on it
#   sigterm  SIGTERM, the same, for comparison
#   connection  the server closes the program's own X connection (xkill): as
#            display, for the connection that Qt holds
#   logout   a session manager (the xsmp_logout program named by the third
#            argument) ends the session over XSMP: SaveYourself with shutdown,
#            then Die; the recording must stop at the first (the file no
#            longer grows before Die comes), the program end at Die with
#            status 0
# The file left must decode in ffmpeg and mpeg2dec without one error line,
# hold 7 pictures per tick and end with a whole tick. Prints its size and
# picture count.
set -euo pipefail
program=$1
how=$2
record_ms=${SESSION_END_AFTER_MS:-3000}
W=640
H=480
dir=$(mktemp -d /tmp/msv-session-end.XXXXXX)
pid=
xpid=
cleanup() {
  [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null || true
  [ -n "$xpid" ] && kill "$xpid" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
fail() {
  echo "session_end $how: $*" >&2
  [ -f "$dir/stderr.txt" ] && sed 's/^/program: /' "$dir/stderr.txt" >&2
  exit 1
}
. "${BASH_SOURCE%/*}/recording.sh"

# The server picks a free display number itself.
exec 9>"$dir/displayfd"
Xvfb -displayfd 9 -screen 0 ${W}x${H}x24 -nolisten tcp -noreset >"$dir/xvfb.log" 2>&1 &
xpid=$!
exec 9>&-
for _ in $(seq 1 200); do
  [ -s "$dir/displayfd" ] && break
  kill -0 "$xpid" 2>/dev/null || fail "Xvfb did not start: $(cat "$dir/xvfb.log")"
  sleep 0.05
done
[ -s "$dir/displayfd" ] || fail "Xvfb gave no display number"
export DISPLAY=":$(head -n1 "$dir/displayfd")"
unset WAYLAND_DISPLAY SESSION_MANAGER
# A desktop session has its runtime folder; without one Qt says so on stderr.
export XDG_RUNTIME_DIR="$dir/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"

mkdir -p "$dir/bin" "$dir/cwd"
cp "$program" "$dir/bin/mevascreenvideo"
launch=()
if [ "$how" = logout ]; then
  launch=("${3:?the session manager program}" "$dir/end")
  export ICEAUTHORITY="$dir/iceauthority"
fi
(
  [ "$how" = sigquit ] && trap '' QUIT
  cd "$dir/cwd" && exec "${launch[@]}" "$dir/bin/mevascreenvideo" >"$dir/stdout.txt" 2>"$dir/stderr.txt"
) &
pid=$!
start_recording
record_for "$record_ms"
case $how in
display) kill -KILL "$xpid"; wait "$xpid" 2>/dev/null || true; xpid= ;;
connection) xkill -id "$(xdotool search --name "Meva Screen Video 1.0" | head -n1)" >/dev/null ;;
sigquit) kill -QUIT "$pid" ;;
sigterm) kill -TERM "$pid" ;;
logout)
  touch "$dir/end"
  for _ in $(seq 1 200); do
    [ -e "$dir/end.saved" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  [ -e "$dir/end.saved" ] || fail "no answer to the session manager's SaveYourself"
  # Between the two messages the recording must already have been stopped.
  saved_size=$(stat -c %s "$file")
  sleep 1
  [ "$(stat -c %s "$file")" -eq "$saved_size" ] ||
    fail "the recording went on after the session manager announced the end of the session"
  touch "$dir/end.die"
  ;;
*) fail "unknown way to end: $how" ;;
esac
ended=$(now_ms)
for _ in $(seq 1 200); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.05
done
if kill -0 "$pid" 2>/dev/null; then
  fail "the program still runs 10 s after the end of its session"
fi
set +e
wait "$pid"
status=$?
set -e
pid=

size=$(stat -c %s "$file")
[ "$size" -gt 0 ] || fail "the file is empty"
head=$(od -An -tx1 -N4 "$file" | tr -d ' \n')
[ "$head" = "000001b3" ] || fail "the file starts with $head, not a sequence header"

# Picture start codes in the bytes, and where the last two begin.
codes=$(LC_ALL=C grep -obUaP '\x00\x00\x01\x00' "$file" | cut -d: -f1 || true)
begun=$(printf '%s\n' "$codes" | grep -c . || true)
last=$(printf '%s\n' "$codes" | tail -n1)
prev=$(printf '%s\n' "$codes" | tail -n2 | head -n1)

set +e
decoded=$(ffprobe -v error -f mpegvideo -count_frames -show_entries stream=nb_read_frames -of csv=p=0 "$file" 2>"$dir/ffprobe.err")
set -e
ffmpeg -nostdin -v error -f mpegvideo -i "$file" -f null - >"$dir/ffmpeg.err" 2>&1 || true
mpeg2dec -o null "$file" >/dev/null 2>"$dir/mpeg2dec.out" || true

echo "session_end $how: $((ended - clicked)) ms after the click; exit status $status;" \
     "the file kept $size bytes, $decoded pictures decoded ($begun begun), $(wc -l <"$dir/ffmpeg.err") ffmpeg error lines"
want_status=0
[ "$how" = display ] || [ "$how" = connection ] && want_status=1
[ "$status" -eq "$want_status" ] || fail "exit status $status, not $want_status"
if [ "$want_status" -eq 1 ]; then
  lines=$(wc -l <"$dir/stderr.txt")
  [ "$lines" -eq 1 ] || fail "$lines lines on standard error, not one"
  grep -qi "display" "$dir/stderr.txt" || fail "standard error does not say that the display was lost"
  grep -qF "$file" "$dir/stderr.txt" || fail "standard error does not name the completed file $file"
else
  [ ! -s "$dir/stderr.txt" ] || fail "something on standard error"
fi

[ ! -s "$dir/ffprobe.err" ] || fail "ffprobe: $(head -n3 "$dir/ffprobe.err")"
[ ! -s "$dir/ffmpeg.err" ] || fail "ffmpeg: $(head -n3 "$dir/ffmpeg.err")"
# mpeg2dec prints a banner, progress and the count, which lacks the two
# pictures libmpeg2 holds back at a stream without an end code; any other
# line is a complaint.
complaints=$(tr '\r' '\n' <"$dir/mpeg2dec.out" | tr -d '\033' |
  grep -v -e '^$' -e '^\[K$' -e '^libmpeg2' -e '^[0-9]* frames in [0-9.]* sec' -e ' frames decoded in ' || true)
[ -z "$complaints" ] || fail "mpeg2dec: $complaints"
tr '\r' '\n' <"$dir/mpeg2dec.out" | grep -q "^$((decoded - 2)) frames decoded in " ||
  fail "mpeg2dec did not decode $((decoded - 2)) frames: $(tr '\r' '\n' <"$dir/mpeg2dec.out" | tail -n2)"
[ "$decoded" -ge 7 ] || fail "fewer than one tick's pictures"
[ $(( decoded % 7 )) -eq 0 ] || fail "$decoded pictures, not 7 per tick"
[ "$decoded" -eq "$begun" ] || fail "$begun pictures begun in the bytes, $decoded decoded"
# The last tick is whole: its last two pictures are repeats, byte for byte as long.
[ $(( size - last )) -eq $(( last - prev )) ] ||
  fail "the last picture holds $((size - last)) bytes, the one before $((last - prev)): cut short"
