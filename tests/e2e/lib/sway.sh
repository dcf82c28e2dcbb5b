# Sourced: a real sway running headless as ACCOUNT, its sockets in a runtime folder of that
# account (WAYLAND_RT) which host programs reach with `sway_env`.
#   sway_start_in_root ROOT WORK ACCOUNT  Debian 13's sway, inside the root made by
#                                         scripts/wayland-root.sh: it offers the session lock
#   sway_start_host WORK ACCOUNT          this machine's (Debian 12's) sway: it does not
#   in_root PROGRAM [ARGS...]             runs a program of the root (grim, wtype, swaymsg)
#                                         against the running sway, as ACCOUNT
#   sway_stop
SWAY_PID=""

sway_common() {  # WORK ACCOUNT
  SWAY_ACCOUNT=$2
  WAYLAND_RT=$1/wayland-rt
  rm -rf "$WAYLAND_RT"
  mkdir -p "$WAYLAND_RT"
  chown "$SWAY_ACCOUNT:" "$WAYLAND_RT"
  chmod 700 "$WAYLAND_RT"
  SWAY_LOG=$1/sway.log
}

sway_wait() {
  local i
  for i in $(seq 100); do
    SWAY_DISPLAY=$(find "$WAYLAND_RT" -maxdepth 1 -type s -name 'wayland-[0-9]*' -printf '%f\n')
    SWAY_IPC=$(find "$WAYLAND_RT" -maxdepth 1 -type s -name 'sway-ipc.*.sock' -printf '%f\n')
    [ -n "$SWAY_DISPLAY" ] && [ -n "$SWAY_IPC" ] && return 0
    kill -0 "$SWAY_PID" 2>/dev/null || break
    sleep 0.1
  done
  echo "sway did not start: $(tail -n 20 "$SWAY_LOG")" >&2
  return 1
}

# The headless backend with software rendering, no input devices of the machine.
SWAY_BACKEND="WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1"

sway_start_in_root() {  # ROOT WORK ACCOUNT
  SWAY_ROOT=$1
  sway_common "$2" "$3"
  # --kill-child: sway ends with the namespace's first process.
  unshare --mount --fork --kill-child sh -c "
    mount --bind /proc '$SWAY_ROOT/proc' && mount --rbind /dev '$SWAY_ROOT/dev' &&
    mount --bind '$WAYLAND_RT' '$SWAY_ROOT/run/tavrin-wayland' &&
    exec chroot --userspec='$(id -u "$SWAY_ACCOUNT"):$(id -g "$SWAY_ACCOUNT")' '$SWAY_ROOT' \
      env -i PATH=/usr/bin:/bin HOME=/tmp XDG_RUNTIME_DIR=/run/tavrin-wayland $SWAY_BACKEND \
      sway -c /etc/tavrin-sway.conf" >"$SWAY_LOG" 2>&1 &
  SWAY_PID=$!
  sway_wait
}

sway_start_host() {  # WORK ACCOUNT
  sway_common "$1" "$2"
  printf 'xwayland disable\noutput * resolution 1024x768\n' >"$1/sway.conf"
  setpriv --reuid="$SWAY_ACCOUNT" --regid="$SWAY_ACCOUNT" --clear-groups \
    env -i PATH=/usr/bin:/bin HOME="$1" XDG_RUNTIME_DIR="$WAYLAND_RT" $SWAY_BACKEND \
    sway -c "$1/sway.conf" >"$SWAY_LOG" 2>&1 &
  SWAY_PID=$!
  sway_wait
}

in_root() {
  unshare --mount --fork sh -c "
    mount --bind /proc '$SWAY_ROOT/proc' && mount --rbind /dev '$SWAY_ROOT/dev' &&
    mount --bind '$WAYLAND_RT' '$SWAY_ROOT/run/tavrin-wayland' &&
    exec chroot --userspec='$(id -u "$SWAY_ACCOUNT"):$(id -g "$SWAY_ACCOUNT")' '$SWAY_ROOT' \
      env -i PATH=/usr/bin:/bin HOME=/tmp XDG_RUNTIME_DIR=/run/tavrin-wayland \
      WAYLAND_DISPLAY='$SWAY_DISPLAY' SWAYSOCK='/run/tavrin-wayland/$SWAY_IPC' \"\$@\"" in_root "$@"
}

# The environment a host program needs to reach the running sway.
sway_env() { echo "XDG_RUNTIME_DIR=$WAYLAND_RT" "WAYLAND_DISPLAY=$SWAY_DISPLAY"; }

sway_stop() {
  [ -n "$SWAY_PID" ] || return 0
  # unshare ignores the polite signals while it waits for sway; it takes sway with it.
  kill -KILL "$SWAY_PID" 2>/dev/null || true
  wait "$SWAY_PID" 2>/dev/null || true
  SWAY_PID=""
}
