#!/usr/bin/env bash
# Captures frames across rows 0 to 255 (the intro, the rings and the empty scenes) with the
# capture tool and tiles them into one PNG for review.
#
# usage: scripts/contact-sheet.sh [SHEET.png] [ROW_STEP] [FIRST:LAST]
#   defaults: build/contact-sheet.png, every 8th row, rows 0:255. BUILD_DIR picks another
#   build folder (default build). Xvfb is started when no display is set.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build}"
out="${1:-$build/contact-sheet.png}"
step="${2:-8}"
range="${3:-0:255}"
first="${range%%:*}"
last="${range##*:}"

if [ ! -f "$build/build.ninja" ] && [ ! -f "$build/Makefile" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
fi
cmake --build "$build" --target capture contact_sheet

source scripts/xvfb.sh
export SDL_AUDIODRIVER=dummy

frames="$(mktemp -d)"
trap 'rm -rf "$frames"; [ -n "${zelko_xvfb_pid:-}" ] && kill "$zelko_xvfb_pid" 2>/dev/null || true' EXIT
"$build/capture" --out "$frames" --rows "$first:$last:$step"
"$build/contact_sheet" --out "$out" --columns 8 "$frames"/row-*.png
echo "$out"
