#!/usr/bin/env bash
# Builds and runs the physics step benchmark (pile of 1000, 2000, 3200 chips in a bowl).
set -euo pipefail; root="$(cd "$(dirname "$0")/.." && pwd)"; build="${1:-$root/build-bench}"; cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null && cmake --build "$build" --target physics_bench >/dev/null && "$build/physics_bench"
