#!/usr/bin/env bash
# Captures frames with the capture tool and tiles them into one PNG for review.
#
# usage: scripts/contact-sheet.sh [SHEET.png] [ROWS...]
#   ROWS: single rows R or ranges A:B:S (rows A, A+S, ... up to B), anywhere in 0 to 1259.
#   Default: the intro's bar downbeats 0:248:8 (beats) and the odd rows 193:247:2, on which
#   most of the rings flashes land. SHEET defaults to build-sheet/contact-sheet.png; its folder
#   is created. The capture tool and the tiler are built in the script's own build folder
#   (build-sheet, or BUILD_DIR), never in another one. Xvfb is started when no display is set.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build-sheet}"
out="${1:-$build/contact-sheet.png}"
shift || true
specs=("$@")
[ ${#specs[@]} -gt 0 ] || specs=(0:248:8 193:247:2)

args=()
for s in "${specs[@]}"; do
  if [[ "$s" =~ ^([0-9]+):([0-9]+):([0-9]+)$ ]]; then
    a=$((10#${BASH_REMATCH[1]})) b=$((10#${BASH_REMATCH[2]})) st=$((10#${BASH_REMATCH[3]}))
    if [ "$b" -gt 1259 ] || [ "$a" -gt "$b" ] || [ "$st" -lt 1 ]; then
      echo "contact-sheet: bad range $s (rows 0 to 1259, step 1 or more)" >&2; exit 2
    fi
    args+=(--rows "$a:$b:$st")
  elif [[ "$s" =~ ^[0-9]+$ ]] && [ "$((10#$s))" -le 1259 ]; then
    args+=(--row "$((10#$s))")
  else
    echo "contact-sheet: bad row $s (R or A:B:S, rows 0 to 1259)" >&2; exit 2
  fi
done

if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
fi
cmake --build "$build" -j 6 --target capture contact_sheet
mkdir -p "$(dirname "$out")"

source scripts/xvfb.sh
export SDL_AUDIODRIVER=dummy

frames="$(mktemp -d)"
trap 'rm -rf "$frames"; [ -n "${zelko_xvfb_pid:-}" ] && kill "$zelko_xvfb_pid" 2>/dev/null || true' EXIT
"$build/capture" --out "$frames" "${args[@]}"
"$build/contact_sheet" --out "$out" --columns 8 "$frames"/row-*.png
echo "$out"
