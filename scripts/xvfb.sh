# Sourced by the scripts: starts Xvfb on a free display when DISPLAY is unset and exports
# DISPLAY; the server is stopped when the calling shell exits.
if [ -z "${DISPLAY:-}" ]; then
  for n in $(seq 90 120); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || break
  done
  Xvfb ":$n" -screen 0 2560x1600x24 -nolisten tcp >/dev/null 2>&1 &
  zelko_xvfb_pid=$!
  trap 'kill $zelko_xvfb_pid 2>/dev/null' EXIT
  export DISPLAY=":$n"
  for _ in $(seq 1 50); do
    xdpyinfo >/dev/null 2>&1 && break
    sleep 0.1
  done
fi
