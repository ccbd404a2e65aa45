#!/usr/bin/env bash
# Unit and headless tests built with AddressSanitizer and UndefinedBehavior-
# Sanitizer (build/asan, no Qt, so no tests that need an X server), then
# valgrind's memcheck on the release build: a short mpeg1enc run on the demo
# and on BMP files, and a short headless recording.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
out=${ASAN_BUILD:-build/asan}
release=${RELEASE_BUILD:-build/release}
jobs=$(nproc)

start=$SECONDS
san="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
# The sanitizers' checks make GCC's flow analysis see uninitialised values in
# library templates (std::regex, std::function) that are not there.
quiet="-Wno-maybe-uninitialized"
mkdir -p "$out"
cmake -S . -B "$out" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMSV_BENCH=OFF -DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON \
  -DCMAKE_CXX_FLAGS="$san $quiet" -DCMAKE_EXE_LINKER_FLAGS="$san" >"$out/configure.log" 2>&1 ||
  { cat "$out/configure.log" >&2; exit 1; }
cmake --build "$out" -j "$jobs" >"$out/build.log" 2>&1 || { tail -n 60 "$out/build.log" >&2; exit 1; }
echo "asan: built in $((SECONDS - start)) s"

# Every test of this build but the stream conformance runs (the same code as
# the unit tests, at many sizes: minutes under the sanitizers), the long
# recording, and what runs the Windows build or needs an X server.
start=$SECONDS
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$root/scripts/test.d/lsan.supp:print_suppressions=0
ctest --test-dir "$out" -j "$jobs" --output-on-failure -LE 'conformance|long|xvfb' -E '^(wine|linux)\.' \
  >"$out/ctest.log" 2>&1 || { grep -v '^ *[0-9]*/[0-9]* Test' "$out/ctest.log" | tail -n 80 >&2; exit 1; }
grep -E 'tests passed' "$out/ctest.log" | sed 's/^/asan: /'
grep -q '100% tests passed' "$out/ctest.log"
echo "asan: tests in $((SECONDS - start)) s"

# valgrind on the plain release build (it cannot run sanitized programs).
start=$SECONDS
enc=$release/tools/mpeg1enc/mpeg1enc
rel=$release/tests/reliability/reliability_tests
for f in "$enc" "$rel"; do
  [ -x "$f" ] || { echo "asan: $f missing: build the release preset first (scripts/test does)" >&2; exit 1; }
done
tmp=$(mktemp -d /tmp/msv-valgrind.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
# Shorter translation blocks: the AVX2 transform is one long straight run of
# instructions that overflows VEX's scratch space at the default of 50.
vg=(valgrind -q --vex-guest-max-insns=25 --leak-check=full --show-leak-kinds=definite,indirect,possible
    --errors-for-leak-kinds=definite,indirect,possible --error-exitcode=99)
# run EXPECTED_STATUS NAME COMMAND...: memcheck errors and leaks give 99.
run() {
  local want=$1 name=$2 status=0
  shift 2
  "${vg[@]}" --log-file="$tmp/$name.log" "$@" >"$tmp/$name.out" 2>&1 || status=$?
  if [ "$status" -ne "$want" ]; then
    echo "asan: valgrind $name: exit $status, expected $want" >&2
    cat "$tmp/$name.log" "$tmp/$name.out" | tail -n 60 >&2
    exit 1
  fi
  [ -s "$tmp/$name.log" ] && { cat "$tmp/$name.log" >&2; exit 1; }
  echo "asan: valgrind $name: clean (exit $status)"
}
bmp=tests/fuzz/corpus/bmp
run 0 mpeg1enc-demo "$enc" -k 6 --demo -o "$tmp/demo.mpg"
run 0 mpeg1enc-bmp "$enc" -q 3 -o "$tmp/bmp.mpg" "$bmp/32bit_4x4" "$bmp/32bit_4x4" "$bmp/32bit_4x4"
# A refused file: the error path frees everything too.
run 1 mpeg1enc-bad-bmp "$enc" -o "$tmp/bad.mpg" "$bmp/32bit_4x4" "$bmp/rle8"
run 0 headless-recording "$rel" --gtest_filter='ShortRecording.*'
echo "asan: valgrind in $((SECONDS - start)) s"
