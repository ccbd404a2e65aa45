#!/usr/bin/env bash
# The packages as a user gets them (scripts/package builds them):
#  - the .deb and its files pass lintian, desktop-file-validate, appstreamcli
#    and man's checks; the README's window picture is the one the tests draw;
#  - it installs with apt-get (dependencies resolved), the installed program,
#    started as its desktop entry says, records two seconds for a plain user
#    under Xvfb, clicked like a person would, into that user's videos folder,
#    and the file decodes; purging then leaves no file of the package behind;
#  - the zip holds the executable the Wine end-to-end tests ran, byte for
#    byte, and that executable starts under Wine.
# Installs and removes a system package: meant for a throwaway machine (CI),
# as root. Safe to run again, also beside another run (one at a time).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
version=1.0.0
arch=$(dpkg --print-architecture)
deb=$root/build/packages/mevascreenvideo_${version}_${arch}.deb
zip=$root/build/packages/MevaScreenVideo-$version-win64.zip
user=msvpkgtest
start=$SECONDS

bash scripts/package >/dev/null
ls -l "$deb" "$zip" | awk '{print "package: " $5 " bytes " $NF}'

tmp=$(mktemp -d /tmp/msv-package.XXXXXX)
chmod 755 "$tmp"
xvfb_pids=()
app=
installed=
# On any way out: the program, the package and the test user go again.
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null || true
  if [ -n "$installed" ]; then
    apt-get -o DPkg::Lock::Timeout=900 -y -qq purge mevascreenvideo >/dev/null 2>&1 || true
    userdel -r "$user" 2>/dev/null || true
  fi
  for p in "${xvfb_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "package: $*" >&2; exit 1; }

# Starts a private Xvfb screen; sets DISPLAY.
start_xvfb() {
  local fdfile=$tmp/displayfd.$RANDOM
  exec 8>"$fdfile"
  Xvfb -displayfd 8 -screen 0 "$1" -nolisten tcp -noreset >"$tmp/xvfb.log" 2>&1 &
  xvfb_pids+=($!)
  exec 8>&-
  for _ in $(seq 1 200); do [ -s "$fdfile" ] && break; sleep 0.05; done
  [ -s "$fdfile" ] || fail "Xvfb gave no display number"
  export DISPLAY=":$(head -n1 "$fdfile")"
}

# Waits until a window of that exact title is (or is no longer) on the screen.
window_of() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n1; }
wait_shown() {
  for _ in $(seq 1 "${2:-100}"); do w=$(window_of "$1") && [ -n "$w" ] && { echo "$w"; return 0; }; sleep 0.1; done
  return 1
}
wait_gone() {
  for _ in $(seq 1 "${2:-100}"); do [ -z "$(window_of "$1")" ] && return 0; sleep 0.1; done
  return 1
}

# ---------------------------------------------------------------- checks --
x=$tmp/deb
dpkg-deb -x "$deb" "$x"
desktop-file-validate "$x/usr/share/applications/mevascreenvideo.desktop" || fail "desktop entry not valid"
appstreamcli validate --no-net "$x"/usr/share/metainfo/*.metainfo.xml >"$tmp/appstream.log" 2>&1 ||
  { cat "$tmp/appstream.log" >&2; fail "AppStream metadata not valid"; }
for page in "$x"/usr/share/man/man1/*.1.gz; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
done
for size in 48 64 128 256; do
  got=$(identify -format '%wx%h' "$x/usr/share/icons/hicolor/${size}x${size}/apps/mevascreenvideo.png")
  [ "$got" = "${size}x${size}" ] || fail "icon in ${size}x${size} is $got"
done
# lintian: errors fail, warnings are listed. It warns that root runs it; we are root on purpose.
cp "$deb" "$tmp/"
chmod 644 "$tmp/$(basename "$deb")"
lintian --fail-on error --display-info "$tmp/$(basename "$deb")" >"$tmp/lintian.log" 2>&1 || lrc=$?
grep -v 'running with root privileges' "$tmp/lintian.log" | sed 's/^/package: lintian: /' || true
[ "${lrc:-0}" -eq 0 ] || fail "lintian found errors"
echo "package: lintian: $(grep -c '^W:' "$tmp/lintian.log" || true) warnings, no errors"
# The picture of the window in the README and the package: the idle window
# the shots test draws. When the window changes, copy the new one over.
shot=build/release/shots/idle.png
if [ -f "$shot" ]; then
  diff=$(compare -metric AE docs/window.png "$shot" null: 2>&1 || true)
  [ "$diff" = 0 ] || fail "docs/window.png differs from $shot in $diff pixels (copy the new picture over)"
fi

# ------------------------------------------------ install, record, purge --
# One installed-package test at a time on this machine.
exec 7>/var/lock/msv-package-test.lock
flock -w 900 7 || fail "another package test holds the lock"

export DEBIAN_FRONTEND=noninteractive
apt=(apt-get -o DPkg::Lock::Timeout=900 -y -qq)
# Left from an earlier run that stopped half-way.
if dpkg-query -W -f='${Status}' mevascreenvideo 2>/dev/null | grep -q installed; then
  "${apt[@]}" purge mevascreenvideo >/dev/null
fi
installed=1
"${apt[@]}" install "$tmp/$(basename "$deb")" >"$tmp/apt.log" 2>&1 || { cat "$tmp/apt.log" >&2; fail "apt-get install failed"; }
dpkg-query -W -f='${Status}' mevascreenvideo | grep -q 'install ok installed' || fail "not installed"
dpkg-query -L mevascreenvideo >"$tmp/files"
[ -x /usr/bin/mevascreenvideo ] || fail "no /usr/bin/mevascreenvideo"

# A plain user with an empty home, a videos folder named in its user-dirs
# file, not there yet.
id "$user" >/dev/null 2>&1 || useradd --create-home --shell /bin/sh "$user"
home=$(getent passwd "$user" | cut -d: -f6)
[ -n "$home" ] && [ "$home" != / ] || fail "no home for $user"
find "$home" -mindepth 1 -delete
mkdir -p "$home/.config"
printf '# written like xdg-user-dirs-update does\nXDG_VIDEOS_DIR="$HOME/我的视频"\n' >"$home/.config/user-dirs.dirs"
chown -R "$user:" "$home"
videos="$home/我的视频"
# The session's runtime folder, as a login makes it.
runtime=$tmp/runtime
install -d -m 0700 -o "$user" "$runtime"

# The command of the desktop entry's Exec line (no field codes in ours), found
# on the user's PATH as a desktop's launcher finds it.
exec_line=$(sed -n 's/^Exec=//p' /usr/share/applications/mevascreenvideo.desktop)
exec_line=${exec_line//%[fFuUik]/}
path=/usr/local/bin:/usr/bin:/bin
run_as=(runuser -u "$user" -- env -i HOME="$home" USER="$user" LOGNAME="$user" PATH="$path" LANG=C.UTF-8
        XDG_RUNTIME_DIR="$runtime")
found=$("${run_as[@]}" sh -c "command -v ${exec_line%% *}")
[ "$found" = /usr/bin/mevascreenvideo ] || fail "Exec line runs '$found', not /usr/bin/mevascreenvideo"

start_xvfb 1280x720x24
"${run_as[@]}" DISPLAY="$DISPLAY" sh -c "exec $exec_line" >"$tmp/app.log" 2>&1 &
app=$!
main=$(wait_shown "Meva Screen Video 1.0" 150) || { cat "$tmp/app.log" >&2; fail "no main window"; }
eval "$(xdotool getwindowgeometry --shell "$main")"
L=$X T=$Y
at() { xdotool mousemove $((L + $1)) $((T + $2)); }

# Start: over the background, then onto the start face, and click it. The
# window goes away while it records; a hand tries again if the first click
# came before the face lit up.
for try in 1 2 3 4 5; do
  at 30 100; sleep 0.2
  at $((58 + try)) 64; sleep 0.4
  xdotool click 1
  wait_gone "Meva Screen Video 1.0" 30 && break
  if [ -n "$(window_of MevaScreenVideo1.0)" ]; then
    fail "Start showed an error box (the program's output: $(cat "$tmp/app.log"))"
  fi
  [ "$try" -lt 5 ] || fail "the start click did not start a recording"
done
started=$SECONDS
xdotool mousemove 640 360
sleep 2
# Back with Alt+F8: the short box first, Return closes it.
xdotool key alt+F8
wait_shown "MevaScreenVideo1.0" 50 >/dev/null || fail "no ALTF8 box"
xdotool key Return
wait_gone "MevaScreenVideo1.0" 50 || fail "the ALTF8 box stayed"
wait_shown "Meva Screen Video 1.0" 50 >/dev/null || fail "window not back after Alt+F8"
# Stop: over the recording face the stop face shows; click it.
at 60 64; sleep 0.2; at 61 65; sleep 0.4
xdotool click 1
sleep 0.5
seconds=$((SECONDS - started))
# Stopped: the file is complete and grows no more (a running recording adds
# a picture of this screen to it four times a second).
mapfile -t recordings < <(find "$videos" -maxdepth 1 -name '*.mpg' 2>/dev/null)
[ ${#recordings[@]} -eq 1 ] || fail "expected one recording in $videos, found ${#recordings[@]}"
stopped=$(stat -c %s "${recordings[0]}")
sleep 1
[ "$(stat -c %s "${recordings[0]}")" = "$stopped" ] || fail "the stop click did not stop the recording"
# Close with the window's close button; the program ends.
at 200 100; sleep 0.2; at 234 13; sleep 0.4
xdotool click 1
for _ in $(seq 1 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$app" 2>/dev/null; then
  kill "$app"
  fail "the program did not end on its close button"
fi
wait "$app" || fail "the program ended with status $?: $(cat "$tmp/app.log")"
app=

mapfile -t recordings < <(find "$videos" -maxdepth 1 -name '*.mpg' 2>/dev/null)
[ ${#recordings[@]} -eq 1 ] || fail "expected one recording in $videos, found ${#recordings[@]}"
rec=${recordings[0]}
[ "$(stat -c %s "$rec")" = "$stopped" ] || fail "the recording changed after its stop"
[[ $(basename "$rec") =~ ^[0-9]{17}\.mpg$ ]] || fail "recording named $(basename "$rec")"
[ "$(stat -c %U "$rec")" = "$user" ] || fail "recording not owned by $user"
size=$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 "$rec")
[ "$size" = "1280,720" ] || fail "recording is $size, the screen 1280,720"
ffmpeg -v error -i "$rec" -f null - 2>"$tmp/decode.log" || fail "recording does not decode"
[ ! -s "$tmp/decode.log" ] || fail "decoder complained: $(head -n3 "$tmp/decode.log")"
frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$rec")
# Seven pictures per quarter-second grab; at least a few grabs in two seconds.
[ "$frames" -ge 21 ] && [ $((frames % 7)) -eq 0 ] || fail "$frames pictures in the recording"
echo "package: installed program recorded $((frames / 7)) grabs in about $seconds s into $rec ($(stat -c %s "$rec") bytes)"
[ -z "$(find /usr/bin -maxdepth 1 -name '*.mpg')" ] || fail "a recording landed in /usr/bin"

# A videos folder that cannot be made (a file stands where its parent goes):
# Start shows the error box and the window stays, as for any folder that
# cannot be written; no file appears.
printf 'XDG_VIDEOS_DIR="$HOME/blocked/videos"\n' >"$home/.config/user-dirs.dirs"
runuser -u "$user" -- sh -c 'echo "not a folder" >"$HOME/blocked"'
before=$(find "$home" -name '*.mpg' | wc -l)
"${run_as[@]}" DISPLAY="$DISPLAY" sh -c "exec $exec_line" >"$tmp/app.log" 2>&1 &
app=$!
main=$(wait_shown "Meva Screen Video 1.0" 150) || { cat "$tmp/app.log" >&2; fail "no main window"; }
eval "$(xdotool getwindowgeometry --shell "$main")"
L=$X T=$Y
for try in 1 2 3 4 5; do
  at 30 100; sleep 0.2
  at $((58 + try)) 64; sleep 0.4
  xdotool click 1
  wait_shown "MevaScreenVideo1.0" 30 >/dev/null && break
  [ "$try" -lt 5 ] || fail "no error box for a videos folder that cannot be made"
done
[ -n "$(window_of "Meva Screen Video 1.0")" ] || fail "the window went away although the start failed"
xdotool key Return
wait_gone "MevaScreenVideo1.0" 50 || fail "the error box stayed"
[ "$(find "$home" -name '*.mpg' | wc -l)" = "$before" ] || fail "a file appeared although the start failed"
[ -f "$home/blocked" ] || fail "the file in the way was touched"
at 200 100; sleep 0.2; at 234 13; sleep 0.4
xdotool click 1
for _ in $(seq 1 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app" 2>/dev/null && fail "the program did not end on its close button after the failed start"
wait "$app" || true
app=
echo "package: a videos folder that cannot be made: error box, window stays, no file"

"${apt[@]}" purge mevascreenvideo >"$tmp/apt.log" 2>&1 || { cat "$tmp/apt.log" >&2; fail "purge failed"; }
! dpkg-query -W -f='${Status}' mevascreenvideo 2>/dev/null | grep -q installed || fail "still installed"
left=0
while IFS= read -r f; do
  case $f in
    /. | /usr | /usr/bin | /usr/share | /usr/share/applications | /usr/share/doc | /usr/share/icons | \
      /usr/share/icons/hicolor | /usr/share/icons/hicolor/*x* | /usr/share/icons/hicolor/*/apps | /usr/share/man | \
      /usr/share/man/man1 | /usr/share/metainfo) continue ;;  # shared with other packages
  esac
  if [ -e "$f" ] || [ -L "$f" ]; then
    echo "package: left after purge: $f" >&2
    left=$((left + 1))
  fi
done <"$tmp/files"
[ "$left" -eq 0 ] || fail "$left files of the package left after purge"
installed=
userdel -r "$user" 2>/dev/null || true
flock -u 7

# ------------------------------------------------------- the Windows zip --
exe=$root/build/mingw/app/MevaScreenVideo.exe
z=$tmp/zip
mkdir -p "$z"
unzip -q "$zip" -d "$z"
listing=$(cd "$z" && find . -type f | sort | tr '\n' ' ')
[ "$listing" = "./MevaScreenVideo-$version-win64/LICENSE ./MevaScreenVideo-$version-win64/MevaScreenVideo.exe ./MevaScreenVideo-$version-win64/README.txt " ] ||
  fail "zip holds: $listing"
inside=$z/MevaScreenVideo-$version-win64/MevaScreenVideo.exe
cmp -s "$inside" "$exe" || fail "the zip's executable is not $exe, the one the Wine tests run"
for word in Alt+F8 yyyymmddhhnnsszzz.mpg MevaScreenVideo.exe; do
  grep -q "$word" "$z/MevaScreenVideo-$version-win64/README.txt" || fail "README.txt does not mention $word"
done

# The same Wine as the end-to-end tests take (tests/e2e/wine/CMakeLists.txt).
wine=$(command -v /usr/lib/wine/wine64 wine64 | head -n1)
wineserver=$(command -v wineserver /usr/lib/wine/wineserver64 | head -n1)
[ -n "$wine" ] && [ -n "$wineserver" ] || fail "Wine not found"
# A prefix of its own (no virtual desktop: each window is an X window),
# booted once per build folder.
export WINEPREFIX=$root/build/package/wine WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='
if [ ! -f "$WINEPREFIX/ready" ]; then
  rm -rf "$WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  (unset DISPLAY; "$wine" wineboot -i >"$tmp/wineboot.log" 2>&1) || { cat "$tmp/wineboot.log" >&2; fail "wineboot failed"; }
  "$wineserver" -w
  touch "$WINEPREFIX/ready"
fi
start_xvfb 1024x768x24
(cd "$z/MevaScreenVideo-$version-win64" && exec "$wine" MevaScreenVideo.exe) >"$tmp/wine.log" 2>&1 &
winpid=$!
win=$(wait_shown "Meva Screen Video 1.0" 600) || { "$wineserver" -k || true; cat "$tmp/wine.log" >&2; fail "the zip's executable shows no window under Wine"; }
eval "$(xdotool getwindowgeometry --shell "$win")"
"$wineserver" -k || true
wait "$winpid" 2>/dev/null || true
[ "$WIDTH" = 250 ] && [ "$HEIGHT" = 120 ] || fail "the Wine window is ${WIDTH}x$HEIGHT, not 250x120"
echo "package: the zip's executable starts under Wine (window 250x120)"
echo "package: done in $((SECONDS - start)) s"
