#!/usr/bin/env bash
# The real Tavrin closes restricted windows on a private desktop (run by with_x_session.sh):
# while locked, a window titled "Control Panel", one titled "Users Settings" and every window of
# a program named xterm are asked to close within a second and the message window shows; a
# window whose title only contains "Control Panel" stays; while an administrator is logged in
# every one of them stays open.
# Usage: tavrin_closers.sh TAVRIN TAVRINCTL TESTCLIENT
set -euo pipefail
tavrin=$1 tavrinctl=$2 testclient=$3
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/seed.sh"
source "$here/lib/tavrin.sh"
clients=()
ON_EXIT='for p in "${clients[@]}"; do kill "$p" 2>/dev/null || true; done'
start_programs_test closers "$tavrin" "$tavrinctl"
# A program named xterm: the test client under that name.
mkdir "$work/bin"
cp "$testclient" "$work/bin/xterm"

# Starts a test client with a window (and more windows when given): open NAME PROGRAM TITLE [WINDOW...]
open() {
  local name=$1 program=$2 title=$3
  shift 3
  local more=()
  for w in "$@"; do more+=(--window "$w"); done
  "$program" --log "$work/$name.log" --window "title=$title,ignore-close" "${more[@]}" &
  clients+=($!)
  wait_until "grep -q ready '$work/$name.log'" || fail "the test client $name did not start"
}
asked() { grep -q "^close ${2:-}" "$work/$1.log"; }
dismiss() {
  xdotool key Return  # typed: the lock holds the keyboard, and the message has the focus
  wait_until "! visible '^Tavrin Message\$'" 5 || fail "the message window stayed"
}

"$tavrin" >"$work/tavrin.out" 2>&1 &
wait_until lock_window 15 || fail "no lock window"

echo "-- while locked: asked to close within a second, and a message window shows"
check_closed() {  # check_closed NAME PROGRAM TITLE
  local start took
  start=$(date +%s%3N)
  open "$1" "$2" "$3"
  wait_until "asked $1" 3 || fail "$3 was not asked to close"
  took=$(($(date +%s%3N) - start))
  echo "   $3: asked to close after $took ms"
  [ "$took" -le 1500 ] || fail "$3 was asked to close after $took ms"
  wait_until "visible '^Tavrin Message\$'" 3 || fail "no message for $3"
  kill "${clients[-1]}"
  dismiss
}
# (The messages' texts are checked in the session's tests; the window does not show them to X.)
check_closed panel "$testclient" "Control Panel"
check_closed users "$testclient" "Users Settings"
check_closed term "$work/bin/xterm" "kid@home: ~"

echo "-- the terminal's own question is left to the person"
open ask "$work/bin/xterm" "kid@home: ~" "title=Close this terminal?,owner=kid@home: ~,type=dialog,ignore-close"
wait_until "asked ask 'kid@home'" 3 || fail "the terminal was not asked to close"
sleep 1.5
asked ask "Close this terminal" && fail "the terminal's own question was asked to close"
kill "${clients[-1]}"
dismiss

echo "-- a terminal window that bypasses the window manager is closed too"
check_closed bypass "$work/bin/xterm" "kid@home: ~,override"

echo "-- a title that only contains a restricted one stays"
open more "$testclient" "Control Panel - more"
sleep 1.5
asked more && fail "\"Control Panel - more\" was asked to close"
visible '^Tavrin Message$' && fail "a message for \"Control Panel - more\""

echo "-- while an administrator is logged in every window stays"
log_in admin tavrin
wait_until "visible 'Username: admin'" || fail "admin was not logged in"
open panel2 "$testclient" "Control Panel"
open term2 "$work/bin/xterm" "root@home: ~"
sleep 1.5
asked panel2 && fail "Control Panel was asked to close while an administrator was logged in"
asked term2 && fail "the terminal was asked to close while an administrator was logged in"
echo "-- the administrator logs out: they are closed"
main=$(xdotool search --onlyvisible --name 'Username: admin' | head -n1)
xdotool windowactivate --sync "$main" key F12
wait_until "asked panel2 && asked term2" 3 || fail "the windows were not closed after the logout"
echo "closers: closed while locked with their messages, exact titles only, administrators exempt"
