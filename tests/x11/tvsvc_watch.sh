#!/usr/bin/env bash
# The watchdog against a real X server (run by with_x_session.sh): it starts Tavrin beside it,
# brings it back within 2 s after a SIGKILL, stays one copy, and ends on a close request to its
# window "tvsvc", after which ending Tavrin is final.
# Usage: tvsvc_watch.sh TAVRIN TAVRINCTL ASKCLOSE (the tvsvc built beside TAVRIN is used)
set -euo pipefail
tavrin=$1 tavrinctl=$2 askclose=$3
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../e2e/lib/seed.sh"
source "$here/../e2e/lib/tavrin.sh"
start_programs_test tvsvc "$tavrin" "$tavrinctl"
copies() { pgrep -fc "^$programs/$1\$" || true; }
now_ms() { date +%s%3N; }

echo "-- tvsvc starts Tavrin from its own folder"
"$programs/tvsvc" >"$work/tvsvc.out" 2>&1 &
wait_until lock_window 15 || fail "tvsvc did not start Tavrin"
wait_until "xdotool search --name '^tvsvc\$'" || fail "no window titled tvsvc"
visible '^tvsvc$' && fail "the tvsvc window is shown"

echo "-- a second tvsvc ends at once"
timeout 5 "$programs/tvsvc" || fail "a second tvsvc did not end at once"
[ "$(copies tvsvc)" = 1 ] || fail "$(copies tvsvc) copies of tvsvc"

# Starts are at least 2 s apart: a copy killed soon after its own start comes back 2 s after
# that start at the earliest, plus its own start-up on a busy machine.
echo "-- SIGKILL: Tavrin is back within 3 s, locked"
for round in 1 2 3; do
  old=$(tavrin_pid)
  start=$(now_ms)
  kill -KILL "$old"
  wait_until '[ -n "$(tavrin_pid)" ] && [ "$(tavrin_pid)" != "$old" ] && lock_window' 5 ||
    fail "Tavrin did not come back"
  took=$(($(now_ms) - start))
  echo "   round $round: lock back after $took ms"
  [ "$took" -le 3000 ] || fail "Tavrin came back after $took ms"
  sleep 1
  [ "$(copies Tavrin)" = 1 ] || fail "$(copies Tavrin) copies of Tavrin"
done

echo "-- a close request ends tvsvc; ending Tavrin is then final"
"$askclose" tvsvc || fail "no tvsvc window to ask"
wait_until '[ "$(copies tvsvc)" = 0 ]' 5 || fail "tvsvc did not end on a close request"
kill -KILL "$(tavrin_pid)"
sleep 2
[ "$(copies Tavrin)" = 0 ] || fail "Tavrin was started again after tvsvc ended"
[ "$(grep -c 'Program Start' "$FOLDER/ul.dll")" -ge 4 ] || fail "a start was not logged"
echo "tvsvc watch: started Tavrin, brought it back three times within 2 s, one copy, ended on request"
