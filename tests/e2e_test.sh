#!/usr/bin/env bash
# End-to-end test of the real program: under the current X display (Xvfb in CI) with SDL's
# dummy audio driver, its window appears by title at 1280x720, it keeps running, an Escape key
# press ends it with status 0, and its standard output holds only the lines the program prints
# by design while it runs (one "  N convex planes" line per hull built while the models load,
# and the food scene's "reached max spawn count attempting N kind!"); without a display it ends
# with status 1 with nothing on standard output.
set -u
prog=$1
title="zelko zelko zelko"
tmp=$(mktemp -d)
pid=""
trap '[ -n "$pid" ] && kill $pid 2>/dev/null; rm -rf "$tmp"' EXIT

fail() { echo "FAIL: $*"; echo "--- stdout"; cat "$tmp/out"; echo "--- stderr"; tail -n 20 "$tmp/err"; exit 1; }

# Without a display the program ends with status 1 and still prints nothing on standard
# output: its own failure lines are the only output there, and this is none of them.
# Both with the X11 driver asked for and with SDL left to fall back to a driver that shows
# nothing.
for forced in x11 ""; do
  env -u SDL_VIDEODRIVER ${forced:+SDL_VIDEODRIVER=$forced} DISPLAY=:9999 SDL_AUDIODRIVER=dummy \
    timeout 20 "$prog" >"$tmp/out" 2>"$tmp/err"
  status=$?
  [ "$status" -eq 1 ] || fail "without a display (driver '${forced}'): exit status $status, not 1"
  [ ! -s "$tmp/out" ] || fail "without a display (driver '${forced}'): standard output is not empty"
done
echo "without a display: status 1, standard output empty"

SDL_AUDIODRIVER=dummy "$prog" >"$tmp/out" 2>"$tmp/err" &
pid=$!

win=""
for _ in $(seq 1 120); do
  win=$(xdotool search --name "^${title}\$" 2>/dev/null | head -n 1)
  [ -n "$win" ] && break
  kill -0 $pid 2>/dev/null || fail "program exited before its window appeared"
  sleep 0.25
done
[ -n "$win" ] || fail "no window titled '$title'"

geometry=$(xwininfo -id "$win" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}')
[ "$geometry" = "1280x720" ] || fail "window is $geometry, not 1280x720"
echo "window $win: $geometry"

# Several seconds of running: past the loading frame and into the timeline.
for _ in $(seq 1 6); do
  sleep 1
  kill -0 $pid 2>/dev/null || fail "program stopped while running"
done

xdotool windowfocus --sync "$win" 2>/dev/null || true
xdotool key --clearmodifiers Escape
status=""
for _ in $(seq 1 40); do
  if ! kill -0 $pid 2>/dev/null; then
    wait $pid
    status=$?
    break
  fi
  sleep 0.25
done
[ -n "$status" ] || fail "Escape did not end the program"
[ "$status" -eq 0 ] || fail "exit status $status"
# Every line of standard output is one of the program's own expected lines.
unexpected=$(grep -v -E '^(  [0-9]+ convex planes|reached max spawn count attempting [0-9]+ [A-Za-z0-9_]+!)$' "$tmp/out" || true)
[ -z "$unexpected" ] || fail "unexpected standard output: $(printf '%s' "$unexpected" | head -n 3)"
hulls=$(grep -c 'convex planes' "$tmp/out" || true)
# Twelve ingredient kinds and twelve greeting pieces, one hull each.
[ "$hulls" -eq 24 ] || fail "$hulls hull lines on standard output, not 24"
echo "ended by Escape with status 0, standard output: $hulls hull lines and $(grep -c 'reached max' "$tmp/out" || true) cap lines"
