# Sourced by the scripts that drive the real Tavrin with xdotool on a private desktop.
# Set FOLDER (the program folder) before calling fail.

# A private runtime folder (owner-only, as Qt wants it) under DIR, for the programs started here.
private_runtime_dir() {
  export XDG_RUNTIME_DIR=$1/runtime
  mkdir -m 700 "$XDG_RUNTIME_DIR"
}

# The unprivileged account of the tests that run programs as a desktop's user (made once; tests
# running at the same time may race to create it: whoever loses finds it made).
test_account() {
  id -u tavrin-test >/dev/null 2>&1 ||
    useradd --system --user-group --no-create-home --shell /usr/sbin/nologin tavrin-test 2>/dev/null ||
    id -u tavrin-test >/dev/null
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

# The usual start of a test of the real programs (lib/seed.sh sourced too): a work folder `work`
# removed at the end, a private runtime folder, Tavrin and tvsvc side by side in it, and a seeded
# program folder FOLDER, exported as TAVRIN_PROGRAM_FOLDER; `ctl` runs tavrinctl on it. ON_EXIT,
# when set, is run first at the end.  Usage: start_programs_test NAME TAVRIN TAVRINCTL
start_programs_test() {
  work=$(mktemp -d "/tmp/tavrin-$1-XXXXXX")
  trap 'eval "${ON_EXIT:-}"; stop_programs; rm -rf "$work"' EXIT
  private_runtime_dir "$work"
  programs_beside "$work" "$2"
  TAVRINCTL=$3
  FOLDER=$work/program
  seed_program_folder "$FOLDER" "$TAVRINCTL"
  export TAVRIN_PROGRAM_FOLDER=$FOLDER
}
ctl() { "$TAVRINCTL" --program-folder "$FOLDER" "$@"; }
# The Tavrin started from the programs' folder of programs_beside.
tavrin_pid() { pgrep -f "^$programs/Tavrin\$" | head -n1; }

# Prints the failure with a screenshot and the usage log, and ends the script.
fail() {
  echo "FAIL: $*"
  local shot="/tmp/$(basename "$0" .sh)-failure.png"
  import -window root "$shot" 2>/dev/null && echo "screenshot: $shot"
  echo "usage log:"
  cat "${FOLDER:-/nonexistent}/ul.dll" 2>/dev/null || true
  # A test may say more of its own (fail_details).
  if declare -F fail_details >/dev/null; then fail_details; fi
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
# Opens the login dialog with Alt+I. The lock keeps the focus itself (no window manager hands it
# out: it bypasses it); a key typed in the moment the lock comes up, before it has the focus, is
# typed again.
open_login() {
  local try
  for try in 1 2 3; do
    xdotool key alt+i
    wait_until "visible '^Tavrin Login\$'" 3 && return 0
  done
  fail "no login dialog"
}
log_in() {
  open_login
  xdotool type --delay 20 "$1"
  xdotool key Tab
  xdotool type --delay 20 "$2"
  xdotool key Return
}

step() { echo "-- $*"; }
# Waits for the window titled exactly TITLE (a regular expression), activates it and runs
# xdotool with the rest of the arguments (keys or text typed into it).
in_window() {
  local title=$1
  shift
  wait_until "visible '^$title\$'" 10 || fail "no window \"$title\""
  xdotool windowactivate --sync "$(xdotool search --onlyvisible --name "^$title\$" | head -n1)"
  sleep 0.2
  xdotool "$@"
}

# Answers every open message window with Enter.
dismiss_messages() {
  local w
  for w in $(xdotool search --onlyvisible --name '^Tavrin Message$' 2>/dev/null); do
    xdotool key --window "$w" Return 2>/dev/null || true
  done
}
