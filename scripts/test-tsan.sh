#!/usr/bin/env bash
# ThreadSanitizer run of the audio tests and of a stepping physics pile: builds them in their
# own build directory with -DZELKO_TSAN=ON (the soundtrack generator stays uninstrumented, see
# cmake/assets/music.cmake; Bullet gets an instrumented build of its own there, made by
# scripts/setup-bullet.sh) and runs the tests labelled "audio" and "physics_tsan". Any reported race stops the test
# with a failure, so the script exits non-zero on a race or on a failing test.
#
#   scripts/test-tsan.sh            (build directory: build-tsan, or $ZELKO_TSAN_BUILD)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZELKO_TSAN_BUILD:-$root/build-tsan}

bash "$root/scripts/setup-bullet.sh" "$build" "-fsanitize=thread -g"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELKO_TSAN=ON >/dev/null
# Every program of the tests labelled "audio" and "physics_tsan" (ctest fails on one not built).
cmake --build "$build" --target audio_test physics_test

# The physics step runs on the module's own scheduler (physics/physics_sched.h), whose hand-off
# is made of atomics that ThreadSanitizer follows, and on the module's own solver rows
# (physics/physics_rows.cpp), which leave out Bullet's unguarded split-impulse statistic:
# nothing is suppressed.
export TSAN_OPTIONS="halt_on_error=1 exitcode=66 report_signal_unsafe=0 ${TSAN_OPTIONS:-}"
export SDL_AUDIODRIVER=dummy
ctest --test-dir "$build" -L "audio|physics_tsan" --output-on-failure
