#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address and undefined-behaviour
# sanitizers) and runs them side by side, each from its seed corpus and kept
# regression inputs, for FUZZ_SECONDS (60 by default; more for a longer hunt).
# The picture and tool targets run under a memory limit far below what any
# claim of a file could once make them allocate (a gigabyte and more): a
# single allocation or a resident size beyond it fails the stage. New inputs go to a scratch corpus under
# build/fuzz; a crash fails the stage and leaves its input in build/fuzz/findings,
# to be fixed and then kept in tests/fuzz/regressions/<target>/.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
seconds=${FUZZ_SECONDS:-60}
out=${FUZZ_BUILD:-build/fuzz}
cxx=$(command -v clang++ || command -v clang++-14 || true)
[ -n "$cxx" ] || { echo "fuzz: clang++ not found (scripts/packages/rel.txt installs it)" >&2; exit 1; }
mkdir -p "$out/findings"

san="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
start=$SECONDS
cmake -S . -B "$out" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$cxx" -DMSV_FUZZ=ON \
  -DMSV_BENCH=OFF -DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link $san" -DCMAKE_EXE_LINKER_FLAGS="$san" >"$out/configure.log" 2>&1 ||
  { cat "$out/configure.log" >&2; exit 1; }
targets=(bmp encoder png y4m tool)
cmake --build "$out" -j "$(nproc)" --target "${targets[@]/%/_fuzz}" >"$out/build.log" 2>&1 ||
  { tail -n 40 "$out/build.log" >&2; exit 1; }
echo "fuzz: built in $((SECONDS - start)) s"

# Each target's own limits: -max_len, BMP files of a few small pictures,
# encoder programs of a few dozen calls, PNG files whose image data can
# inflate to the largest picture taken; -rss_limit_mb (also the largest
# single allocation) well below a gigabyte where inputs claim sizes. The tool
# target runs the whole program per input; its messages go nowhere.
options() {
  case $1 in
    bmp) echo "-max_len=4096 -rss_limit_mb=512" ;;
    encoder) echo "-max_len=4096 -rss_limit_mb=2048" ;;
    png) echo "-max_len=65536 -rss_limit_mb=512 -dict=tests/fuzz/png.dict" ;;
    y4m) echo "-max_len=4096 -rss_limit_mb=256" ;;
    tool) echo "-max_len=65536 -rss_limit_mb=768 -dict=tests/fuzz/png.dict -close_fd_mask=2" ;;
  esac
}
# All at once, one process each; a small quarantine keeps ASan's own memory
# out of the limits above.
run_target() {
  local target=$1 scratch="$out/corpus-$1" log="$out/$1.log"
  mkdir -p "$scratch"
  local inputs=(tests/fuzz/corpus/$target)
  [ -d tests/fuzz/regressions/$target ] && inputs+=(tests/fuzz/regressions/$target)
  # shellcheck disable=SC2046
  ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=32} TMPDIR="$out" \
    "$out/tests/fuzz/${target}_fuzz" -max_total_time="$seconds" -timeout=20 $(options "$target") \
    -print_final_stats=1 -artifact_prefix="$out/findings/$target-" "$scratch" "${inputs[@]}" >"$log" 2>&1
}
start=$SECONDS
declare -A pids
for target in "${targets[@]}"; do
  run_target "$target" &
  pids[$target]=$!
done
status=0
for target in "${targets[@]}"; do
  if wait "${pids[$target]}"; then result=ok; else result=FAILED; status=1; tail -n 60 "$out/$target.log" >&2; fi
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/$target.log" | tail -n1)
  cov=$(grep -o 'cov: [0-9]*' "$out/$target.log" | tail -n1 || true)
  rss=$(sed -n 's/^stat::peak_rss_mb: *//p' "$out/$target.log" | tail -n1)
  echo "fuzz: $target: $result, ${execs:-?} executions in $seconds s, ${cov:-cov: ?}, peak ${rss:-?} MB," \
       "corpus $(ls "$out/corpus-$target" | wc -l) inputs"
done
echo "fuzz: ran in $((SECONDS - start)) s"
[ $status -eq 0 ] || echo "fuzz: the failing inputs are in $out/findings" >&2
exit $status
