# Sourced by tests and benchmarks that need a desktop: a private Xvfb with Openbox on it.
# xsession_start WORKDIR exports DISPLAY; xsession_stop ends both.

xsession_start() {
  XSESSION_WORK=$1
  mkdir -p "$XSESSION_WORK"
  : >"$XSESSION_WORK/display"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$XSESSION_WORK/display" \
    >"$XSESSION_WORK/xvfb.log" 2>&1 &
  XSESSION_XVFB=$!
  local i
  for i in $(seq 200); do
    grep -q '^[0-9]' "$XSESSION_WORK/display" && break
    kill -0 "$XSESSION_XVFB" 2>/dev/null || { cat "$XSESSION_WORK/xvfb.log" >&2; return 1; }
    sleep 0.05
  done
  export DISPLAY=":$(head -n1 "$XSESSION_WORK/display")"
  HOME=$XSESSION_WORK openbox --sm-disable >"$XSESSION_WORK/openbox.log" 2>&1 &
  XSESSION_WM=$!
  for i in $(seq 200); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
    sleep 0.05
  done
  echo "xsession: the window manager did not start" >&2
  cat "$XSESSION_WORK/openbox.log" >&2
  return 1
}

xsession_stop() {
  # Either may be gone already (a test ends the window manager on purpose).
  [ -z "${XSESSION_WM:-}" ] || kill "$XSESSION_WM" 2>/dev/null || true
  [ -z "${XSESSION_XVFB:-}" ] || kill "$XSESSION_XVFB" 2>/dev/null || true
  wait 2>/dev/null || true
}
