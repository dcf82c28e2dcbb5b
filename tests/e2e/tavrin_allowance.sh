#!/usr/bin/env bash
# The real Tavrin on a private desktop (run by tests/x11/with_x_session.sh): a user with a
# 2-minute allowance is warned, then logged out, the lock window returns, and ac.dat holds the
# time used.  Usage: tavrin_allowance.sh TAVRIN TAVRINCTL
set -euo pipefail
tavrin=$1 tavrinctl=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/seed.sh"
work=$(mktemp -d /tmp/tavrin-allowance-XXXXXX)
trap 'kill ${pid:-0} 2>/dev/null || true; rm -rf "$work"' EXIT
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
folder=$work/program
seed_program_folder "$folder" "$tavrinctl"
"$tavrinctl" --program-folder "$folder" limits set 2 2 2 2 2 2 2 2

fail() {
  echo "FAIL: $*"
  import -window root /tmp/tavrin-allowance-failure.png 2>/dev/null || true
  cat "$folder/ul.dll" 2>/dev/null || true
  exit 1
}
wait_until() {  # COMMAND SECONDS
  local i
  for i in $(seq $(($2 * 20))); do
    if eval "$1" >/dev/null 2>&1; then return 0; fi
    sleep 0.05
  done
  return 1
}
lock_window() {
  local w
  for w in $(xdotool search --onlyvisible --name '^Tavrin' 2>/dev/null); do
    xprop -id "$w" WM_WINDOW_ROLE 2>/dev/null | grep -q '"tavrin-lock"' && { echo "$w"; return 0; }
  done
  return 1
}
message_shown() { xdotool search --onlyvisible --name '^Tavrin Message$' >/dev/null 2>&1; }

TAVRIN_PROGRAM_FOLDER=$folder "$tavrin" >"$work/tavrin.out" 2>&1 &
pid=$!
wait_until lock_window 15 || fail "no lock window"
xdotool windowactivate --sync "$(lock_window)" 2>/dev/null || true
xdotool key alt+i
wait_until "xdotool search --onlyvisible --name '^Tavrin Login$'" 10 || fail "no login dialog"
xdotool type --delay 20 pupil; xdotool key Tab; xdotool type --delay 20 pupil; xdotool key Return
wait_until "xdotool search --onlyvisible --name 'Username: pupil'" 10 || fail "pupil was not logged in"

echo "-- warned with 2 minutes, then 1"
wait_until message_shown 10 || fail "no warning"
xdotool key --window "$(xdotool search --onlyvisible --name '^Tavrin Message$' | head -n1)" Return 2>/dev/null || true
echo "-- logged out when the time is used up"
wait_until lock_window 150 || fail "the user was not logged out"
grep -q '"pupil","User","User Logout"' "$folder/ul.dll" || fail "no User Logout in the usage log"
used=$("$tavrinctl" --program-folder "$folder" usage get 2)
case "$used" in
  1.5|2) ;;
  *) fail "ac.dat holds $used minutes, expected 1.5 or 2" ;;
esac
echo "tavrin allowance e2e: warned, logged out after $used minutes, lock window back"
