#!/usr/bin/env bash
# Runs the libFuzzer harnesses (tests/fuzz/fuzz_*.cpp): glTF loading, image decoding, track
# files, shape building and the soundtrack decoder, each for SECONDS (default 600), built with
# clang, AddressSanitizer and UndefinedBehaviorSanitizer in build-fuzz/ (or $ZELKO_FUZZ_BUILD),
# Bullet instrumented the same way. Each starts from the seeds in tests/fuzz/seeds/<name> and
# keeps what it finds in build-fuzz/corpus/<name>; an input that breaks a contract or trips a
# sanitizer is written to build-fuzz/crashes/ and makes the script exit non-zero.
#
#   scripts/fuzz.sh [SECONDS] [NAME...]      e.g. scripts/fuzz.sh 15 (the test command's run)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZELKO_FUZZ_BUILD:-$root/build-fuzz}
seconds=${1:-600}
shift || true
names=("$@")
[ ${#names[@]} -gt 0 ] || names=(gltf image track shape music)

# Bullet without the alignment and bool checks, as in scripts/test-asan.sh (its own code trips
# them on every multithreaded step and at scheduler start-up).
bullet_flags="-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize=alignment,bool"
bullet_flags+=" -fno-sanitize-recover=all -fno-omit-frame-pointer -g"
export CC=clang CXX=clang++
bash "$root/scripts/setup-bullet.sh" "$build" "$bullet_flags"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELKO_FUZZ=ON \
  -DZELKO_BULLET_PREFIX="$build/bullet" >/dev/null
targets=()
for n in "${names[@]}"; do targets+=("fuzz_$n"); done
cmake --build "$build" --target "${targets[@]}"

source "$root/scripts/xvfb.sh"
export SDL_AUDIODRIVER=dummy
# As in scripts/test-asan.sh: Mesa's driver stays loaded, system libraries' lifetime memory
# is not reported.
driver=/usr/lib/$(gcc -dumpmachine)/dri/swrast_dri.so
[ -f "$driver" ] && export LD_PRELOAD="$driver${LD_PRELOAD:+:$LD_PRELOAD}"
export ASAN_OPTIONS="verify_asan_link_order=0 ${ASAN_OPTIONS:-}"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp print_suppressions=0 ${LSAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1 ${UBSAN_OPTIONS:-}"

mkdir -p "$build/crashes"
status=0
for n in "${names[@]}"; do
  corpus=$build/corpus/$n
  mkdir -p "$corpus"
  log=$build/fuzz-$n.log
  # One process; a slow input (over 10 s) or one allocation over 1 GiB counts as a finding.
  if "$build/fuzz_$n" "$corpus" "$root/tests/fuzz/seeds/$n" -max_total_time="$seconds" \
      -timeout=10 -rss_limit_mb=3072 -malloc_limit_mb=1024 -max_len=65536 \
      -artifact_prefix="$build/crashes/$n-" -print_final_stats=1 >"$log" 2>&1; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo '?')
    echo "fuzz $n: ${seconds} s, $runs inputs, no finding"
  else
    echo "fuzz $n: FINDING (log $log, input in $build/crashes/)" >&2
    tail -n 40 "$log" >&2
    status=1
  fi
done
exit $status
