#!/usr/bin/env bash
# The arm64 build (cmake preset aarch64: Debian's aarch64 cross compiler, no
# Qt): the encoder, mpeg1enc and the headless program with their tests, run
# here under user-mode qemu. Then mpeg1enc's streams of the arm64 build are
# compared byte for byte with the x86-64 build's on the conformance pictures
# (ImageMagick's, at the edge sizes and at 1366x768 and 1920x1080, 24- and
# 32-bit files, three scales) and on the demo.
# What the target needs beyond the cross compiler's own libraries is kept in
# one folder under /var/cache/msv, made once: GoogleTest, built from Debian's
# sources (libgtest-dev), and libpng and zlib for mpeg1enc's PNG reader, the
# static libraries and headers of Debian's arm64 packages, fetched with an
# apt of its own (arm64 lists in the cache; the system's apt is not touched).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
out=${ARM64_BUILD:-build/aarch64}
release=${RELEASE_BUILD:-build/release}
jobs=$(nproc)
qemu=(qemu-aarch64-static -L /usr/aarch64-linux-gnu)

bash scripts/setup.sh

start=$SECONDS
cache=${MSV_CACHE:-/var/cache/msv}
prefix=$cache/aarch64-sysroot
gtest_version=$(dpkg-query -W -f='${Version}' libgtest-dev | sed 's/-.*//')
want="gtest $gtest_version, libpng-dev zlib1g-dev"
if [ "$(cat "$prefix/.complete" 2>/dev/null)" != "$want" ]; then
  # Made in a scratch folder and moved into place, so that a run that stops
  # half-way leaves nothing behind.
  mkdir -p "$cache"
  scratch=$(mktemp -d "$cache/.aarch64-sysroot.XXXXXX")
  apt64=(-o APT::Architecture=arm64 -o APT::Architectures::=arm64 -o Acquire::Languages=none
         -o Dir::State::Lists="$cache/apt-arm64/lists" -o Dir::State::status="$cache/apt-arm64/status"
         -o Dir::Cache="$cache/apt-arm64/cache" -o Dir::Etc::SourceList=/dev/null
         -o Dir::Etc::SourceParts=/etc/apt/sources.list.d)
  {
    mkdir -p "$cache/apt-arm64/lists/partial" "$cache/apt-arm64/cache/archives/partial" "$scratch/debs" &&
      touch "$cache/apt-arm64/status" &&
      apt-get "${apt64[@]}" -qq update &&
      (cd "$scratch/debs" && apt-get "${apt64[@]}" -qq download libpng-dev:arm64 zlib1g-dev:arm64) &&
      for deb in "$scratch"/debs/*.deb; do dpkg-deb -x "$deb" "$scratch/install"; done &&
      cmake -S /usr/src/googletest -B "$scratch/build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON &&
      cmake --build "$scratch/build" -j "$jobs" &&
      cmake --install "$scratch/build" --prefix "$scratch/install" &&
      echo "$want" >"$scratch/install/.complete"
  } >"$scratch/log" 2>&1 || { tail -n 40 "$scratch/log" >&2; rm -rf "$scratch"; exit 1; }
  # Another run may have got there first; either copy will do.
  rm -rf "$prefix.old"
  [ -d "$prefix" ] && mv -T "$prefix" "$prefix.old" 2>/dev/null
  mv -T "$scratch/install" "$prefix" 2>/dev/null || true
  rm -rf "$scratch" "$prefix.old"
  echo "arm64: GoogleTest $gtest_version, libpng and zlib for aarch64 in $prefix"
fi

mkdir -p "$out"
lib=$prefix/usr/lib/aarch64-linux-gnu
# Every path given, so that none found under another prefix stays cached.
cmake --preset aarch64 -DMSV_AARCH64_PREFIX="$prefix" -DGTest_DIR="$prefix/lib/cmake/GTest" \
  -DPNG_LIBRARY="$lib/libpng16.a" -DZLIB_LIBRARY="$lib/libz.a" -DPNG_PNG_INCLUDE_DIR="$prefix/usr/include" \
  -DZLIB_INCLUDE_DIR="$prefix/usr/include" >"$out/configure.log" 2>&1 ||
  { cat "$out/configure.log" >&2; exit 1; }
tests=(tests/encoder/encoder_tests tests/encoder/encoder_alloc_tests tests/app/app_tests tests/vcl/vcl_tests
       tests/reliability/reliability_tests tests/tool/tool_bmp_test tests/tool/tool_imagefile_test tests/tool/tool_input_test
       tests/skin/skin_test)
targets=(mpeg1enc fuzz_bmp_replay fuzz_encoder_replay)
for t in "${tests[@]}"; do targets+=("$(basename "$t")"); done
cmake --build "$out" -j "$jobs" --target "${targets[@]}" >"$out/build.log" 2>&1 ||
  { tail -n 60 "$out/build.log" >&2; exit 1; }
echo "arm64: built in $((SECONDS - start)) s"

# Each test program in one qemu process (a process per test case would
# start qemu a hundred times), as many at once as there are CPUs, the
# longest first. The reliability run over two hours of pictures is its own
# program, not built here; the rest of the reliability tests run.
start=$SECONDS
logs=$out/logs
rm -rf "$logs"
mkdir -p "$logs"
# run NAME PROGRAM ARGS...: the program under qemu; its output in logs/NAME.log.
run() {
  local name=$1
  shift
  "${qemu[@]}" "$@" >"$logs/$name.log" 2>&1 || echo "$name" >>"$logs/failed"
}
# at_most N: waits until fewer than N jobs of this shell run.
at_most() { while [ "$(jobs -rp | wc -l)" -ge "$1" ]; do wait -n || true; done; }
for t in "${tests[@]}"; do
  at_most "$jobs"
  run "$(basename "$t")" "$out/$t" &
done
for f in bmp encoder; do
  inputs=(tests/fuzz/corpus/$f)
  [ -d "tests/fuzz/regressions/$f" ] && inputs+=("tests/fuzz/regressions/$f")
  at_most "$jobs"
  run "fuzz_${f}_replay" "$out/tests/fuzz/fuzz_${f}_replay" "${inputs[@]}" &
done
wait
# A failure here still lets the streams be compared below.
failed=0
if [ -s "$logs/failed" ]; then
  failed=1
  while read -r name; do
    echo "arm64: $name failed:" >&2
    grep -E '^\[  FAILED' "$logs/$name.log" | head -n 40 >&2 || tail -n 40 "$logs/$name.log" >&2
  done <"$logs/failed"
else
  cat "$logs"/*.log | awk '/^\[  PASSED  \]/ {n += $4} END {print "arm64: " n " test cases passed under qemu"}'
fi
echo "arm64: tests in $((SECONDS - start)) s"

# The same streams from both builds, for the pictures of the conformance
# tests: each content at the edge sizes, the larger ones also at 1366x768
# and 1920x1080.
start=$SECONDS
x86=$release/tools/mpeg1enc/mpeg1enc
[ -x "$x86" ] || { echo "arm64: $x86 missing: build the release preset first (scripts/test does)" >&2; exit 1; }
a64=$out/tools/mpeg1enc/mpeg1enc
tmp=$(mktemp -d /tmp/msv-arm64.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
text="File  Edit  View  Insert  Format  Tools  Window  Help
Meeting notes, 14:30. Agenda: 1) release 2.4.1 status; 2) crash reports (#4711, #4720)
int main(int argc, char** argv) { return run(argc, argv) ? 0 : 1; }"
# picture NAME W H: ImageMagick's arguments that draw the content.
picture() {
  local s="$2x$3"
  case $1 in
    text) echo "-size $s xc:#FFF8DC -fill #1030A0 -font DejaVu-Sans -pointsize 13 -annotate +0+10" ;;
    logo | rose | wizard | granite) echo "$1: -resize $s!" ;;
    plasma) echo "-seed 11 -size $s plasma:" ;;
    gradient) echo "-size $s gradient:navy-orange" ;;
    noise) echo "-seed 5 -size $s xc:gray +noise Random" ;;
  esac
}
# compare NAME SIZE: two pictures, a 24-bit file and a 32-bit one with bit
# fields (rolled, so that it differs), coded at three scales by both builds.
compare() {
  local name=$1 w=${2%x*} h=${2#*x} base=$tmp/$1-$2 q
  local -a make
  read -r -a make <<<"$(picture "$name" "$w" "$h")"
  [ "$name" = text ] && make+=("$text")
  convert "${make[@]}" -type TrueColor "BMP3:$base-0.bmp" 2>"$base.err" &&
    convert "${make[@]}" -roll "+$((w / 5))+$((h / 7))" -alpha set -type TrueColorAlpha "BMP:$base-1.bmp" \
      2>"$base.err" || { echo "convert failed: $name $2"; cat "$base.err"; return; }
  for q in 3 15 30; do
    "$x86" -q "$q" -o "$base-q$q.x86.mpg" "$base-0.bmp" "$base-1.bmp" 2>"$base.err" && "${qemu[@]}" "$a64" -q "$q" \
      -o "$base-q$q.a64.mpg" "$base-0.bmp" "$base-1.bmp" 2>"$base.err" ||
      { echo "mpeg1enc failed: $name $2 q$q"; cat "$base.err"; return; }
    cmp -s "$base-q$q.x86.mpg" "$base-q$q.a64.mpg" || echo "streams differ: $name $2 q$q"
  done
  rm -f "$base"-*
}
cases=0
for name in text logo rose wizard granite plasma gradient noise; do
  sizes=(16x16 17x16 33x33 65x49 1x1 1x37 37x1 2x2)
  case $name in text | rose | wizard | gradient | noise) sizes+=(1366x768 1920x1080) ;; esac
  for s in "${sizes[@]}"; do
    at_most "$jobs"
    compare "$name" "$s" >"$tmp/$name-$s.log" 2>&1 &
    cases=$((cases + 1))
  done
done
at_most "$jobs"
{ "$x86" -k 6 --demo -o "$tmp/demo.x86.mpg" 2>/dev/null && "${qemu[@]}" "$a64" -k 6 --demo -o "$tmp/demo.a64.mpg" \
  2>/dev/null && cmp -s "$tmp/demo.x86.mpg" "$tmp/demo.a64.mpg" || echo "streams differ: demo"; } >"$tmp/demo.log" 2>&1 &
wait
if grep -q . "$tmp"/*.log; then
  cat "$tmp"/*.log >&2
  failed=1
else
  echo "arm64: mpeg1enc's streams byte-identical to x86-64's: $cases pictures at 3 scales each, and the demo"
fi
echo "arm64: streams in $((SECONDS - start)) s"
exit "$failed"
