# Sourced by the scripts that drive the real Tavrin with xdotool on a private desktop.
# Set FOLDER (the program folder) before calling fail.

# A private runtime folder (owner-only, as Qt wants it) under DIR, for the programs started here.
private_runtime_dir() {
  export XDG_RUNTIME_DIR=$1/runtime
  mkdir -m 700 "$XDG_RUNTIME_DIR"
}

# Copies the Tavrin at PATH and the tvsvc built beside it into WORK/programs, side by side as
# they are installed: Tavrin starts its watchdog from there, and the watchdog brings Tavrin back
# from there. Sets `tavrin` to the copy; stop_programs ends every program started from there
# (the watchdog first, or it would start Tavrin again).  Usage: programs_beside WORK PATH
programs_beside() {
  programs=$1/programs
  mkdir -p "$programs"
  cp "$2" "$programs/Tavrin"
  cp "$(dirname "$2")/tvsvc" "$(dirname "$2")"/*.reg "$programs/"
  tavrin=$programs/Tavrin
}
stop_programs() {
  [ -n "${programs:-}" ] || return 0
  pkill -KILL -f "^$programs/tvsvc\$" 2>/dev/null || true
  pkill -KILL -f "^$programs/" 2>/dev/null || true
}

# Prints the failure with a screenshot and the usage log, and ends the script.
fail() {
  echo "FAIL: $*"
  local shot="/tmp/$(basename "$0" .sh)-failure.png"
  import -window root "$shot" 2>/dev/null && echo "screenshot: $shot"
  echo "usage log:"
  cat "${FOLDER:-/nonexistent}/ul.dll" 2>/dev/null || true
  exit 1
}

# Waits until COMMAND succeeds, for SECONDS (10 when not given).
wait_until() {
  local i
  for i in $(seq $((${2:-10} * 20))); do
    if eval "$1" >/dev/null 2>&1; then return 0; fi
    sleep 0.05
  done
  return 1
}

visible() { xdotool search --onlyvisible --name "$1" >/dev/null 2>&1; }

# The visible window of Tavrin with the given role (tavrin-lock, tavrin-main).
window_with_role() {
  local w
  for w in $(xdotool search --onlyvisible --name '^Tavrin' 2>/dev/null); do
    if xprop -id "$w" WM_WINDOW_ROLE 2>/dev/null | grep -q "\"$1\""; then echo "$w"; return 0; fi
  done
  return 1
}
lock_window() { window_with_role tavrin-lock; }

# Logs NAME in with PASSWORD from the lock window.
log_in() {
  xdotool windowactivate --sync "$(lock_window)" 2>/dev/null || true
  xdotool key alt+i
  wait_until "visible '^Tavrin Login\$'" || fail "no login dialog"
  xdotool type --delay 20 "$1"
  xdotool key Tab
  xdotool type --delay 20 "$2"
  xdotool key Return
}

# Answers every open message window with Enter.
dismiss_messages() {
  local w
  for w in $(xdotool search --onlyvisible --name '^Tavrin Message$' 2>/dev/null); do
    xdotool key --window "$w" Return 2>/dev/null || true
  done
}
