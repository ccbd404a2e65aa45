#!/usr/bin/env bash
# build-msi.sh VERSION EXE ICON OUT.msi
# The Windows installer from MevaScreenVideo.wxs with wixl (msitools). The
# same inputs and SOURCE_DATE_EPOCH give the same bytes: the codes are made
# from the inputs, the cabinet's files and the summary's dates carry the
# epoch. scripts/package calls it; the package test builds a later version
# with it to try the upgrade.
set -euo pipefail
version=$1 exe=$2 icon=$3 out=$4
here=$(cd "$(dirname "$0")" && pwd)
wxs=$here/MevaScreenVideo.wxs
epoch=${SOURCE_DATE_EPOCH:?SOURCE_DATE_EPOCH is not set}
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "build-msi: version $version is not N.N.N" >&2; exit 2; }

# A name-based UUID (RFC 4122 version 5, SHA-1) in the product family's
# namespace, its UpgradeCode; upper case, as the installer tables hold them.
upgrade_code=$(sed -n 's/.*UpgradeCode="\([0-9A-F-]*\)".*/\1/p' "$wxs")
[ ${#upgrade_code} -eq 36 ] || { echo "build-msi: no UpgradeCode in $wxs" >&2; exit 1; }
namespace=$(printf '%s' "${upgrade_code//-/}" | sed 's/../\\x&/g')
uuid5() {
  local h
  # shellcheck disable=SC2059 # the namespace's bytes as \x escapes
  h=$({ printf "$namespace"; printf '%s' "$1"; } | sha1sum)
  h=${h:0:32}
  printf '%s-%s-5%s-%x%s-%s' "${h:0:8}" "${h:8:4}" "${h:13:3}" $(((0x${h:16:1} & 3) | 8)) "${h:17:3}" "${h:20:12}" |
    tr a-f A-F
}

work=$(mktemp -d /tmp/msv-msi.XXXXXX)
trap 'rm -rf "$work"' EXIT
cp "$exe" "$work/MevaScreenVideo.exe"
cp "$icon" "$work/MevaScreenVideo.ico"
sed 's/$/\r/' "$here/../LICENSE" >"$work/LICENSE.txt"
# The cabinet keeps each file's date.
touch -d "@$epoch" "$work"/*

# Each version is a product of its own (a major upgrade replaces it); each
# distinct package has a code of its own.
product_code=$(uuid5 "product $version")
inputs=$(cd "$work" && sha256sum MevaScreenVideo.exe MevaScreenVideo.ico LICENSE.txt | sha256sum | cut -c1-64)
package_code=$(uuid5 "package $version $inputs $(sha256sum <"$wxs" | cut -c1-64)")

# wixl stamps the summary with the clock and a random package code:
# both run on a clock stopped at the epoch (faketime -f; without it the
# clock starts there and runs on, and a run that crosses a second writes
# other bytes; a stopped clock could keep a wait from ending: hence the
# time limits), and msibuild sets the code.
stamp=$(TZ=UTC date -d "@$epoch" '+%Y-%m-%d %H:%M:%S')
(cd "$work" && TZ=UTC timeout 120 faketime -f "$stamp" wixl -a x64 -D Version="$version" -D ProductCode="$product_code" \
  -D Exe=MevaScreenVideo.exe -D Icon=MevaScreenVideo.ico -D Licence=LICENSE.txt -o out.msi "$wxs")
(cd "$work" && TZ=UTC timeout 120 faketime -f "$stamp" msibuild out.msi \
  -s "Meva Screen Video $version (64-bit)" "Meva Software Corporation" "x64;1033" "{$package_code}")
mv "$work/out.msi" "$out"
