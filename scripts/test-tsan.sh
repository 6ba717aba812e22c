#!/usr/bin/env bash
# ThreadSanitizer run of the audio tests: builds them in their own build directory with
# -DZELKO_TSAN=ON (the generator itself stays uninstrumented, see cmake/modules/audio.cmake)
# and runs the tests labelled "audio". Any reported race stops the test with a failure, so the
# script exits non-zero on a race or on a failing test.
#
#   scripts/test-tsan.sh            (build directory: build-tsan, or $ZELKO_TSAN_BUILD)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZELKO_TSAN_BUILD:-$root/build-tsan}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELKO_TSAN=ON >/dev/null
cmake --build "$build" --target audio_test

export TSAN_OPTIONS="halt_on_error=1 exitcode=66 report_signal_unsafe=0 ${TSAN_OPTIONS:-}"
export SDL_AUDIODRIVER=dummy
ctest --test-dir "$build" -L audio --output-on-failure
