#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address and undefined-behaviour
# sanitizers) and runs each from its seed corpus and kept regression inputs
# for FUZZ_SECONDS (60 by default). New inputs go to a scratch corpus under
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
cmake --build "$out" -j "$(nproc)" --target bmp_fuzz encoder_fuzz >"$out/build.log" 2>&1 ||
  { tail -n 40 "$out/build.log" >&2; exit 1; }
echo "fuzz: built in $((SECONDS - start)) s"

# Both targets at once, each on one core.
run_target() {
  local target=$1 scratch="$out/corpus-$1" log="$out/$1.log"
  mkdir -p "$scratch"
  local inputs=(tests/fuzz/corpus/$target)
  [ -d tests/fuzz/regressions/$target ] && inputs+=(tests/fuzz/regressions/$target)
  # -max_len: BMP files of a few small pictures; encoder programs of a few dozen calls.
  "$out/tests/fuzz/${target}_fuzz" -max_total_time="$seconds" -max_len=4096 -timeout=20 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$out/findings/$target-" "$scratch" "${inputs[@]}" >"$log" 2>&1
}
start=$SECONDS
run_target bmp & bmp_pid=$!
run_target encoder & encoder_pid=$!
status=0
for target in bmp encoder; do
  pid_var=${target}_pid
  if wait "${!pid_var}"; then result=ok; else result=FAILED; status=1; tail -n 60 "$out/$target.log" >&2; fi
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/$target.log" | tail -n1)
  cov=$(grep -o 'cov: [0-9]*' "$out/$target.log" | tail -n1 || true)
  echo "fuzz: $target: $result, ${execs:-?} executions in $seconds s, ${cov:-cov: ?}," \
       "corpus $(ls "$out/corpus-$target" | wc -l) inputs"
done
echo "fuzz: ran in $((SECONDS - start)) s"
[ $status -eq 0 ] || echo "fuzz: the failing inputs are in $out/findings" >&2
exit $status
