#!/usr/bin/env bash
# The packages as a user gets them (scripts/package builds them):
#  - the .deb and its files pass lintian, desktop-file-validate, appstreamcli
#    and man's checks; the README's window picture is the one the tests draw;
#  - it installs with apt-get (dependencies resolved), the installed program,
#    started as its desktop entry says, records two seconds for a plain user
#    under Xvfb, clicked like a person would, into that user's videos folder,
#    and the file decodes; purging then leaves no file of the package behind;
#  - the zip holds the executable the Wine end-to-end tests ran, byte for
#    byte, and that executable starts under Wine;
#  - the MSI (its tables listed by msiinfo) is made again byte for byte; in a
#    fresh Wine prefix it installs silently into Program Files with its
#    Start-menu shortcut and Add/Remove Programs entry; the program, started
#    as the shortcut says, records two seconds, clicked like a person would,
#    into the user's Videos folder (made when missing) and nothing into
#    Program Files, and shows "Cannot create file" when that folder cannot be
#    made; a later version replaces it (one entry); removal leaves nothing.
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
msi_prefix=
# On any way out: the program, the package and the test user go again.
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null || true
  [ -n "$msi_prefix" ] && WINEPREFIX=$msi_prefix timeout 30 "$wineserver" -k 2>/dev/null || true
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

# The main window's faces, as a hand reaches them: the pointer comes from
# the background so that the face lights up, then the click. Its client
# origin is L,T (place_window sets them).
place_window() {
  eval "$(xdotool getwindowgeometry --shell "$1")"
  L=$X T=$Y
}
at() { xdotool mousemove $((L + $1)) $((T + $2)); }
# Try N lands a pixel further right: a later try is not a click at rest.
click_start() { at 30 100; sleep 0.2; at $((58 + $1)) 64; sleep 0.4; xdotool click 1; }
click_stop() { at 60 64; sleep 0.2; at 61 65; sleep 0.4; xdotool click 1; }
click_close() { at 200 100; sleep 0.2; at 234 13; sleep 0.4; xdotool click 1; }
# A key pressed in the program's box once it shows. Without a window manager
# nothing gives a new window the keyboard (Qt takes it, Wine does not): the
# test gives it, as a desktop would.
press_in_box() {
  local box
  box=$(wait_shown "MevaScreenVideo1.0" 50) || return 1
  xdotool windowfocus --sync "$box" && sleep 0.2 && xdotool key "$1"
}
# During a recording: two seconds with the pointer in the middle of the
# screen, then Alt+F8 and its short box, which Return closes.
record_two_seconds() {
  xdotool mousemove "$1" "$2"
  sleep 2
  xdotool key alt+F8
  press_in_box Return || fail "no ALTF8 box"
  wait_gone "MevaScreenVideo1.0" 50 || fail "the ALTF8 box stayed"
}

# A complete recording of the whole screen (WIDTH,HEIGHT): it decodes without
# a complaint, seven pictures per quarter-second grab, at least a few grabs
# in two seconds. Prints the number of grabs.
check_recording() {
  local rec=$1 screen=$2 size frames
  [[ $(basename "$rec") =~ ^[0-9]{17}\.mpg$ ]] || fail "recording named $(basename "$rec")"
  size=$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 "$rec")
  [ "$size" = "$screen" ] || fail "recording is $size, the screen $screen"
  ffmpeg -v error -i "$rec" -f null - 2>"$tmp/decode.log" || fail "recording does not decode"
  [ ! -s "$tmp/decode.log" ] || fail "decoder complained: $(head -n3 "$tmp/decode.log")"
  frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$rec")
  [ "$frames" -ge 21 ] && [ $((frames % 7)) -eq 0 ] || fail "$frames pictures in the recording"
  echo $((frames / 7))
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
place_window "$main"

# Start: over the background, then onto the start face, and click it. The
# window goes away while it records; a hand tries again if the first click
# came before the face lit up.
for try in 1 2 3 4 5; do
  click_start "$try"
  wait_gone "Meva Screen Video 1.0" 30 && break
  if [ -n "$(window_of MevaScreenVideo1.0)" ]; then
    fail "Start showed an error box (the program's output: $(cat "$tmp/app.log"))"
  fi
  [ "$try" -lt 5 ] || fail "the start click did not start a recording"
done
started=$SECONDS
# Back with Alt+F8.
record_two_seconds 640 360
wait_shown "Meva Screen Video 1.0" 50 >/dev/null || fail "window not back after Alt+F8"
# Stop: over the recording face the stop face shows; click it.
click_stop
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
click_close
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
[ "$(stat -c %U "$rec")" = "$user" ] || fail "recording not owned by $user"
grabs=$(check_recording "$rec" 1280,720)
echo "package: installed program recorded $grabs grabs in about $seconds s into $rec ($(stat -c %s "$rec") bytes)"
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
place_window "$main"
for try in 1 2 3 4 5; do
  click_start "$try"
  wait_shown "MevaScreenVideo1.0" 30 >/dev/null && break
  [ "$try" -lt 5 ] || fail "no error box for a videos folder that cannot be made"
done
[ -n "$(window_of "Meva Screen Video 1.0")" ] || fail "the window went away although the start failed"
xdotool key Return
wait_gone "MevaScreenVideo1.0" 50 || fail "the error box stayed"
[ "$(find "$home" -name '*.mpg' | wc -l)" = "$before" ] || fail "a file appeared although the start failed"
[ -f "$home/blocked" ] || fail "the file in the way was touched"
click_close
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

# ------------------------------------------------- the Windows installer --
msi=$root/build/packages/MevaScreenVideo-$version-win64.msi
msi_exe=$root/build/package/mingw-videos/app/MevaScreenVideo.exe
msi_icon=$root/build/package/mingw-videos/app/skin/app.ico
probe=$root/build/mingw/tests/e2e/wine/probe/msv_win32_probe.exe
[ -f "$probe" ] || fail "no $probe (the mingw build makes it)"
echo "package: msi: $(stat -c %s "$msi") bytes; tables: $(msiinfo tables "$msi" | sort | tr '\n' ' ')"
msiinfo suminfo "$msi" | sed 's/^/package: msi: summary: /'
# (in a folder of its own: a table with binary data, as Icon, also goes into files)
for table in Directory Component File Shortcut Registry Icon Upgrade Property; do
  (cd "$tmp" && msiinfo export "$msi" "$table") | tr -d '\r' | sed '2,3d' | sed "s/^/package: msi: $table: /"
done
property() { msiinfo export "$1" Property | tr -d '\r' | awk -F'\t' -v p="$2" '$1 == p { print $2 }'; }
product_code=$(property "$msi" ProductCode)
upgrade_code=$(property "$msi" UpgradeCode)
[ "$(property "$msi" ALLUSERS)" = 1 ] || fail "the MSI is not per-machine (ALLUSERS)"
[ "$(property "$msi" ARPNOMODIFY)" = 1 ] || fail "the MSI offers a modify in Add/Remove Programs"
# Its executable is the Videos build, not the zip's.
mkdir -p "$tmp/msi-files"
# (in its folder: it writes the Icon and Binary streams into the current one)
(cd "$tmp/msi-files" && msiextract "$msi" >/dev/null)
cmp -s "$tmp/msi-files/Meva Screen Video/MevaScreenVideo.exe" "$msi_exe" ||
  fail "the MSI's executable is not $msi_exe"
cmp -s "$msi_exe" "$exe" && fail "the MSI's executable is the zip's, which writes beside itself"
# Made again from the same sources and date (the summary's): the same bytes.
msi_epoch=$(date -d "$(msiinfo suminfo "$msi" | sed -n 's/^Created: //p')" +%s)
SOURCE_DATE_EPOCH=$msi_epoch bash packaging/build-msi.sh "$version" "$msi_exe" "$msi_icon" "$tmp/again.msi"
cmp -s "$msi" "$tmp/again.msi" || fail "the MSI made again differs from $msi"
# A later version, for the upgrade.
later=1.0.1
SOURCE_DATE_EPOCH=$msi_epoch bash packaging/build-msi.sh "$later" "$msi_exe" "$msi_icon" "$tmp/later.msi"

# A fresh prefix with a home of its own: Wine links the profile's folders
# (Videos among them) into $HOME, and makes no menu entries on this machine.
msi_prefix=$tmp/wine-msi
export WINEPREFIX=$msi_prefix HOME=$tmp/wine-home WINEDLLOVERRIDES='mscoree,mshtml=;winemenubuilder.exe=d'
mkdir -p "$WINEPREFIX" "$HOME"
(unset DISPLAY; timeout 300 "$wine" wineboot -i >"$tmp/wineboot.log" 2>&1) || { cat "$tmp/wineboot.log" >&2; fail "wineboot failed"; }
timeout 60 "$wineserver" -w || fail "the fresh prefix did not settle"
drive=$WINEPREFIX/drive_c
winpath() { local p=${1#"$drive"/}; p=${p//\//\\}; echo "C:\\$p"; }
z_path() { local p=${1//\//\\}; echo "Z:$p"; }
profile=$(find "$drive/users" -mindepth 1 -maxdepth 1 ! -name Public | head -n1)
[ -d "$profile" ] || fail "no user profile in the fresh prefix"
videos=$profile/Videos
installdir="$drive/Program Files/Meva Screen Video"
# What Wine's own tools print (reg, the installer's log) comes with CR LF.
# reg query fails for a key that is not there.
reg_query() {
  local out rc=0
  out=$(timeout 60 "$wine" reg query "$@" 2>/dev/null) || rc=$?
  printf '%s\n' "$out" | tr -d '\r'
  return $rc
}
uninstall_key="HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
# Add/Remove Programs entries of this product family.
arp_entries() { reg_query "$uninstall_key" /s | grep -c '^ *DisplayName *REG_SZ *Meva Screen Video$' || true; }
msi_run() {
  local what=$1 file=$2 log=$3
  timeout 300 "$wine" msiexec "$what" "$(z_path "$file")" /qn /l*v "$(z_path "$log")" >/dev/null 2>&1 ||
    { tr -d '\r' <"$log" | tail -n 30 >&2; fail "msiexec $what $(basename "$file") failed"; }
  timeout 60 "$wineserver" -w || fail "Wine did not settle after msiexec $what"
}

msi_run /i "$msi" "$tmp/install.log"
listing=$(cd "$installdir" && find . | sort | tr '\n' ' ')
[ "$listing" = ". ./LICENSE.txt ./MevaScreenVideo.exe " ] || fail "Program Files holds: $listing"
cmp -s "$installdir/MevaScreenVideo.exe" "$msi_exe" || fail "the installed executable is not the MSI's"
# The shortcut in the programs menu as this install resolved it (Wine takes
# the user's for a per-machine install, Windows the all-users one).
menu=$(tr -d '\r' <"$tmp/install.log" | sed -n 's/^Property(S): ProgramMenuFolder = //p' | tail -n1)
[ -n "$menu" ] || fail "the installer's log names no ProgramMenuFolder"
menu=$drive/$(echo "${menu#C:\\}" | tr '\\' / | sed 's|/$||')
lnk="$menu/Meva Screen Video.lnk"
[ -f "$lnk" ] || fail "no shortcut $lnk"
strings -a -n 8 "$lnk" | grep -qF 'C:\Program Files\Meva Screen Video\MevaScreenVideo.exe' ||
  fail "the shortcut does not start C:\\Program Files\\Meva Screen Video\\MevaScreenVideo.exe"
# Add/Remove Programs: name, publisher, version, no modify, the icon.
entry=$(reg_query "$uninstall_key\\$product_code") || fail "no Add/Remove Programs entry $product_code"
for want in 'DisplayName *REG_SZ *Meva Screen Video' 'Publisher *REG_SZ *Meva Software Corporation' \
  "DisplayVersion *REG_SZ *$version" 'NoModify *REG_DWORD *0x1'; do
  echo "$entry" | grep -q "^ *$want\$" || fail "Add/Remove Programs entry lacks '$want': $entry"
done
[ "$(arp_entries)" = 1 ] || fail "$(arp_entries) Add/Remove Programs entries, not one"
echo "$entry" | grep -v -e '^ *$' -e '^ *[A-Za-z]* *REG_[A-Z_]* *$' | sed 's/^ */package: msi: Add\/Remove Programs: /'
packed() {  # a GUID as the installer's keys spell it
  local g=${1//[\{\}]/} r= i a b c d e part
  IFS=- read -r a b c d e <<<"$g"
  for part in "$a" "$b" "$c"; do for ((i = ${#part} - 1; i >= 0; i--)); do r+=${part:i:1}; done; done
  for part in "$d$e"; do for ((i = 0; i < ${#part}; i += 2)); do r+=${part:i+1:1}${part:i:1}; done; done
  echo "$r"
}
icon=$(reg_query "HKLM\\Software\\Classes\\Installer\\Products\\$(packed "$product_code")" /v ProductIcon |
  sed -n 's/^ *ProductIcon *REG_SZ *//p')
[ -n "$icon" ] || fail "no product icon for Add/Remove Programs"
icon=$drive/$(echo "${icon#C:\\}" | tr '\\' /)
cmp -s "$icon" "$msi_icon" || fail "the product icon $icon is not the program's"
echo "package: msi: installed into Program Files\\Meva Screen Video; shortcut ${lnk#"$drive"/}; one Add/Remove Programs entry"

# The same package again: nothing changes (no file written anew either).
files_now() { (cd "$installdir" && find . -type f -exec stat -c '%n %s %i %Z' {} + | sort); }
installed_files=$(files_now)
sleep 1
msi_run /i "$msi" "$tmp/again.log"
[ "$(arp_entries)" = 1 ] || fail "installing the same version again left $(arp_entries) entries"
[ "$(files_now)" = "$installed_files" ] || fail "installing again changed Program Files: $(files_now)"
echo "package: msi: installed again: one entry, the same files"

# The program as the shortcut starts it; its Videos folder not there yet.
rm -rf "$videos"
start_xvfb 1024x768x24
box_text() {  # the texts of the program's box on the screen, one a line
  rm -f "$tmp/windows.txt"
  timeout 60 "$wine" "$probe" windows "$(z_path "$tmp/windows.txt")" >/dev/null 2>&1 || true
  awk -F'|' '/^[^ ]/ { inbox = ($2 == "MevaScreenVideo1.0") } inbox && /^  / { print $2 }' "$tmp/windows.txt"
}
start_by_shortcut() {
  # What counts is that the shortcut brings the program up: its window. Wine's
  # start has once ended with a failing status and no word in a CI run whose
  # every other step passed; its status and words are kept, and shown with
  # the failure when no window comes (and noted when one does).
  local status=0 began=$SECONDS
  timeout 60 "$wine" start "$(winpath "$lnk")" >"$tmp/start.log" 2>&1 || status=$?
  main=$(wait_shown "Meva Screen Video 1.0" 600) || {
    cat "$tmp/start.log" >&2
    fail "the shortcut did not start the program: no window (start ended with status $status after $((SECONDS - began)) s)"
  }
  [ "$status" = 0 ] || echo "package: msi: note: start of the shortcut ended with status $status, the program came up"
  place_window "$main"
}
ended() {
  for _ in $(seq 1 100); do [ -z "$(xdotool search --name '^Meva Screen Video 1.0$' 2>/dev/null)" ] && break; sleep 0.1; done
  timeout 60 "$wineserver" -w || fail "the program did not end on its close button"
}
recordings() { find "$videos/" -maxdepth 1 -name '*.mpg' 2>/dev/null | wc -l; }

start_by_shortcut
for try in 1 2 3 4 5; do
  click_start "$try"
  for _ in $(seq 1 30); do [ "$(recordings)" -gt 0 ] && break; sleep 0.1; done
  [ "$(recordings)" -gt 0 ] && break
  [ -z "$(window_of MevaScreenVideo1.0)" ] || fail "Start showed an error box: $(box_text)"
  [ "$try" -lt 5 ] || fail "the start click did not start a recording"
done
started=$SECONDS
record_two_seconds 512 384
click_stop
sleep 0.5
seconds=$((SECONDS - started))
rec=$(find "$videos/" -maxdepth 1 -name '*.mpg')
[ "$(recordings)" = 1 ] || fail "expected one recording in $videos, found $(recordings)"
stopped=$(stat -c %s "$rec")
sleep 1
[ "$(stat -c %s "$rec")" = "$stopped" ] || fail "the stop click did not stop the recording"
click_close
ended
grabs=$(check_recording "$rec" 1024,768)
[ -z "$(find "$drive/Program Files" -name '*.mpg')" ] || fail "a recording landed in Program Files"
[ "$(cd "$installdir" && find . | sort | tr '\n' ' ')" = "$listing" ] || fail "the program wrote into Program Files"
echo "package: msi: the installed program recorded $grabs grabs in about $seconds s into $(winpath "$videos")\\$(basename "$rec") ($(stat -c %s "$rec") bytes)"

# A Videos folder that cannot be made (a file stands in its place): the
# "Cannot create file" box naming it, the window stays, no file.
rm -rf "$videos"
echo "not a folder" >"$videos"
start_by_shortcut
for try in 1 2 3 4 5; do
  click_start "$try"
  wait_shown "MevaScreenVideo1.0" 30 >/dev/null && break
  [ "$try" -lt 5 ] || fail "no error box for a Videos folder that cannot be made"
done
text=$(box_text)
grep -qF "Cannot create file \"$(winpath "$videos")\\" <<<"$text" || fail "the box says: $text"
[ -n "$(window_of "Meva Screen Video 1.0")" ] || fail "the window went away although the start failed"
press_in_box Return || fail "the error box went before Return"
wait_gone "MevaScreenVideo1.0" 50 || fail "the error box stayed"
[ -z "$(find "$drive" -name '*.mpg' -newer "$videos")" ] || fail "a file appeared although the start failed"
click_close
ended
rm -f "$videos"
echo "package: msi: a Videos folder that cannot be made: $(grep -F 'Cannot create file' <<<"$text")"

# The later version replaces it: one entry, one copy.
msi_run /i "$tmp/later.msi" "$tmp/upgrade.log"
[ "$(arp_entries)" = 1 ] || fail "after the upgrade: $(arp_entries) Add/Remove Programs entries"
later_code=$(property "$tmp/later.msi" ProductCode)
reg_query "$uninstall_key\\$later_code" | grep -q "^ *DisplayVersion *REG_SZ *$later\$" ||
  fail "the entry after the upgrade is not version $later"
! reg_query "$uninstall_key\\$product_code" >/dev/null || fail "the entry of $version stayed after the upgrade"
[ "$(cd "$installdir" && find . | sort | tr '\n' ' ')" = "$listing" ] || fail "after the upgrade Program Files holds other files"
[ "$(find "$drive" -iname 'MevaScreenVideo.exe' | wc -l)" = 1 ] || fail "more than one copy after the upgrade"
echo "package: msi: $later replaced $version: one entry ($later), one copy"

# Removal: no file, shortcut or registry entry of ours.
msi_run /x "$tmp/later.msi" "$tmp/remove.log"
[ ! -e "$installdir" ] || fail "Program Files\\Meva Screen Video left after removal: $(find "$installdir")"
[ ! -e "$lnk" ] || fail "the shortcut is left after removal"
[ -z "$(find "$drive" -iname 'MevaScreenVideo*' -o -iname 'Meva Screen Video*')" ] ||
  fail "left after removal: $(find "$drive" -iname 'MevaScreenVideo*' -o -iname 'Meva Screen Video*')"
[ "$(arp_entries)" = 0 ] || fail "an Add/Remove Programs entry is left after removal"
# The registry files, flushed: our names and codes, as they are and packed.
ours=(-e 'Meva Software' -e 'Meva Screen' -e MevaScreenVideo)
for code in "$product_code" "$later_code" "$upgrade_code"; do ours+=(-e "${code//[\{\}]/}" -e "$(packed "$code")"); done
left=$(grep -i -F "${ours[@]}" "$WINEPREFIX"/*.reg || true)
[ -z "$left" ] || fail "registry entries left after removal: $left"
timeout 30 "$wineserver" -k || true
msi_prefix=
echo "package: msi: removed: no file, shortcut or registry entry left"
echo "package: done in $((SECONDS - start)) s"
