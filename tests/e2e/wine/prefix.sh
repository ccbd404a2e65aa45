#!/usr/bin/env bash
# prefix.sh create|remove DIR WINE WINESERVER
# The one Wine prefix that all Wine tests of a run share: booting a prefix
# takes far longer than any test, so it is made once (CTest fixture) and
# removed at the end. Each test brings its own X screen and desktop size.
set -euo pipefail
what=$1 dir=$2 wine=$3 wineserver=$4
export WINEPREFIX="$dir" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='
# No display while booting: nothing in it needs one.
unset DISPLAY WAYLAND_DISPLAY

case $what in
remove)
  [ -d "$dir" ] && "$wineserver" -k 2>/dev/null || true
  rm -rf "$dir"
  ;;
create)
  [ -d "$dir" ] && "$wineserver" -k 2>/dev/null || true
  rm -rf "$dir"
  mkdir -p "$dir"
  "$wine" wineboot -i >"$dir.boot.log" 2>&1 || { cat "$dir.boot.log" >&2; echo "prefix: wineboot failed" >&2; exit 1; }
  "$wineserver" -w
  # A virtual desktop with the shell (it repaints its background and shows
  # minimised windows as icons), and a Chinese face linked behind the dialog
  # fonts, as a Chinese Windows has; Wine's own fonts carry no Chinese glyphs.
  link=$(printf 'wqy-microhei.ttc,WenQuanYi Micro Hei' | od -An -tx1 -v | tr -s ' \n' ',' | sed 's/^,//')
  {
    printf 'REGEDIT4\n\n'
    printf '[HKEY_CURRENT_USER\\Software\\Wine\\Explorer]\n"Desktop"="Default"\n\n'
    printf '[HKEY_CURRENT_USER\\Software\\Wine\\Explorer\\Desktops]\n"Default"="1280x720"\n"EnableShell"=dword:00000001\n\n'
    printf '[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion\\FontLink\\SystemLink]\n'
    for face in "Tahoma" "MS Shell Dlg" "MS Shell Dlg 2" "Microsoft Sans Serif" "MS Sans Serif"; do
      printf '"%s"=hex(7):%s00,00\n' "$face" "$link"
    done
  } >"$dir/setup.reg"
  "$wine" regedit /S "Z:${dir//\//\\}\\setup.reg" >>"$dir.boot.log" 2>&1
  "$wineserver" -w
  touch "$dir/ready"
  rm -f "$dir.boot.log"
  ;;
*)
  echo "usage: prefix.sh create|remove DIR WINE WINESERVER" >&2
  exit 2
  ;;
esac
