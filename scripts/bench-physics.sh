#!/usr/bin/env bash
# Builds and runs the physics step benchmark (pile of 1000, 2000, 3200 chips in a bowl) twice:
# against the packaged single-threaded Bullet, and against the multithreaded build at 1, 4, 8
# and 14 worker threads. Prints one table (median / 99th percentile / max ms per step, items
# left in the bowl), the mean ms per step of each phase, the steps over twice the median with
# the host's steal time meanwhile, and the pose hash of every run (equal hashes: the same
# motion).
#
#   scripts/bench-physics.sh [BUILD_PREFIX]     (build folders: build-bench, build-bench-packaged)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-bench}"
bash "$root/scripts/setup-bullet.sh" "$root/build" >&2
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DZELKO_BULLET_PREFIX="$root/build/bullet" -DZELKO_BULLET_PACKAGED=OFF >/dev/null
cmake -S "$root" -B "$build-packaged" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DZELKO_BULLET_PACKAGED=ON >/dev/null
cmake --build "$build" --target physics_bench >/dev/null
cmake --build "$build-packaged" --target physics_bench >/dev/null

lines=$(mktemp)
trap 'rm -f "$lines"' EXIT
"$build-packaged/physics_bench" --benchmark_filter='pile/n:[0-9]+/workers:1/' 2>&1 >/dev/null |
  grep '^pile:' | sed 's/^pile:/pile: packaged/' >>"$lines"
"$build/physics_bench" 2>&1 >/dev/null | grep '^pile:' | sed 's/^pile:/pile: threads/' >>"$lines"

awk '
  # One row per N, one column per build and worker count.
  function table(title, cells,   r, c) {
    printf "%s\n%-6s", title, "N"
    for (c = 1; c <= ncols; c++) printf " | %-24s", cols[c]
    printf "\n"
    for (r = 1; r <= nrows; r++) {
      printf "%-6s", rows[r]
      for (c = 1; c <= ncols; c++) printf " | %-24s", cells[rows[r], cols[c]]
      printf "\n"
    }
  }
  { build = $2; n = $4; w = $6; key = (build == "packaged") ? "packaged" : w " workers"
    if (!(key in seen)) { seen[key] = 1; cols[++ncols] = key }
    if (!(n in seenn)) { seenn[n] = 1; rows[++nrows] = n }
    cell[n, key] = sprintf("%.1f / %.1f / %.1f / %d", $8, $31, $10, $12)
    hash[n, key] = $14
    held[n, key] = sprintf("%d / %.0f", $33, $35)
    phase[n, key] = sprintf("%s %s, %s %s, %s %s, %s %s, %s %s, %s %s, %s %s", $16, $17, $18, $19, $20, $21, $22, $23, $24, $25, $26, $27, $28, $29) }
  END {
    table("ms per step, median / p99 / max / items in the bowl", cell)
    printf "\nmean ms per step by phase\n"
    for (r = 1; r <= nrows; r++) for (c = 1; c <= ncols; c++)
      printf "%-6s %-10s %s\n", rows[r], cols[c], phase[rows[r], cols[c]]
    printf "\n"
    table("steps over twice the median / ms the host stole the virtual CPUs meanwhile", held)
    printf "\npose hash of each run\n"
    for (r = 1; r <= nrows; r++) {
      printf "%-6s", rows[r]
      for (c = 1; c <= ncols; c++) printf " %s", hash[rows[r], cols[c]]
      printf "\n"
    }
  }' "$lines"
