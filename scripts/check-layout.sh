#!/usr/bin/env bash
# Checks the include graph between the source folders: it must have no cycle (tsort finds
# one), core/ must include no other folder of the project, and no module of the library may
# include app/ (only the tools and tests, which drive the frame loop, sit above it).
# Prints the folder graph, one "from -> to" line per edge, and exits non-zero on a violation.
#
#   scripts/check-layout.sh [SOURCE_ROOT]
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"

folders="core app audio physics render effects scenes gfx assets tools tests"
edges=$(for f in $folders; do
  [ -d "$f" ] || continue
  find "$f" -name '*.cpp' -o -name '*.h' | while read -r file; do
    sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([a-z_]*\)\/.*/\1/p' "$file" |
      while read -r to; do
        [ "$to" != "$f" ] && [ -d "$to" ] && echo "$f $to"
      done
  done
done | sort -u)

status=0
printf '%s\n' "$edges" | sed 's/ / -> /'
if ! printf '%s\n' "$edges" | tsort >/dev/null 2>/tmp/check-layout.$$; then
  echo "layout: the folders include each other in a cycle:"
  cat /tmp/check-layout.$$
  status=1
fi
rm -f /tmp/check-layout.$$
if printf '%s\n' "$edges" | grep -q '^core '; then
  echo "layout: core/ includes another folder of the project"
  status=1
fi
if printf '%s\n' "$edges" | grep -E '^(core|audio|physics|render|effects|scenes|gfx|assets) app$'; then
  echo "layout: a module of the library includes app/"
  status=1
fi
[ $status -eq 0 ] && echo "layout: no cycle; core/ stands alone; app/ is on top"
exit $status
