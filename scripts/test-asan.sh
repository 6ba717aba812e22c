#!/usr/bin/env bash
# AddressSanitizer + UndefinedBehaviorSanitizer run of every test: builds them in their own
# build directory with -DZELKO_ASAN=ON and runs CTest there. An invalid access, a leak of the
# project's memory or any undefined behaviour fails the test that meets it, so the script exits
# non-zero on a finding or on a failing test.
#
#   scripts/test-asan.sh            (build directory: build-asan, or $ZELKO_ASAN_BUILD;
#                                    CTEST_PARALLEL_LEVEL: tests at a time, default all cores)
#
# Leaks: scripts/lsan.supp lists the system libraries whose process-lifetime memory shows up
# as leaked (D-Bus through SDL); nothing of the project's own is listed. Mesa's software driver
# is loaded by libGL and unloaded again when the display closes, after which memory it keeps
# for its lifetime looks leaked from addresses that belong to no module any more, so nothing
# could tell it apart from ours. Preloading the driver keeps it resident until the process
# ends; that memory then stays reachable.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZELKO_ASAN_BUILD:-$root/build-asan}

# Bullet gets an instrumented build of its own, with the project's sanitizer flags, so that
# reads and writes inside Bullet (its internal-edge pass, its quantised trees) are checked too.
# Two checks stay off there, for Bullet's own code: alignment (its batched solver reads its
# packed constraint records at odd addresses, which x86 allows, on every multithreaded step)
# and bool (its default task scheduler copies job queues whose flag was never set). Without
# access to its source the packaged Bullet is linked, uninstrumented.
bash "$root/scripts/setup-bullet.sh" "$build" \
  "-fsanitize=address,undefined -fno-sanitize=alignment,bool -fno-sanitize-recover=all -fno-omit-frame-pointer -g"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELKO_ASAN=ON \
  -DZELKO_BULLET_PREFIX="$build/bullet" >/dev/null
cmake --build "$build"

driver=/usr/lib/$(gcc -dumpmachine)/dri/swrast_dri.so
if [ ! -f "$driver" ]; then
  echo "test-asan.sh: Mesa's software driver $driver is missing" >&2
  exit 1
fi
# The preloaded driver comes before the sanitizer runtime in the library list: allowed here.
export LD_PRELOAD="$driver${LD_PRELOAD:+:$LD_PRELOAD}"
export ASAN_OPTIONS="detect_leaks=1 verify_asan_link_order=0 ${ASAN_OPTIONS:-}"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp print_suppressions=0 ${LSAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1 ${UBSAN_OPTIONS:-}"
export SDL_AUDIODRIVER=dummy
ctest --test-dir "$build" --output-on-failure -j "${CTEST_PARALLEL_LEVEL:-$(nproc)}"
