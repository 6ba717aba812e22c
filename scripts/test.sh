#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the audio tests under
# ThreadSanitizer, every test under AddressSanitizer and UndefinedBehaviorSanitizer, each
# fuzzing harness for 15 s, then every test of the normal build, whose CTest summary ends the
# output. GPU tests and the end-to-end test need a display: Xvfb is started when none is set.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build
source scripts/xvfb.sh
export SDL_AUDIODRIVER=dummy
if [ -f scripts/test-tsan.sh ]; then
  bash scripts/test-tsan.sh
fi
bash scripts/test-asan.sh
# Every fuzzing harness for a short while, so that each keeps building and holding its contract
# (scripts/fuzz.sh SECONDS runs them longer).
bash scripts/fuzz.sh 15
ctest --test-dir build --output-on-failure -j "${CTEST_PARALLEL_LEVEL:-$(nproc)}"
