#!/usr/bin/env bash
# The real Tavrin and its watchdog together on a private desktop (run by with_x_session.sh): a
# user's session ends when Tavrin is killed, Tavrin comes back locked, the user logs in again,
# the time charged stays charged, the usage log shows both starts and no data file is damaged.
# Then: an answering Tavrin is left alone (its answers to the watchdog's pings arrive); a Tavrin
# stopped mid-session is killed and replaced, locked, its time still charged; a window titled
# "Tavrin" of another program does not keep a killed Tavrin from coming back; and a loop that
# kills every new Tavrin makes the watchdog back off (its CPU stays low) until the loop stops and
# Tavrin is back.
# Usage: tavrin_watchdog.sh TAVRIN TAVRINCTL TESTCLIENT (the tvsvc built beside TAVRIN is used)
set -euo pipefail
tavrin=$1 tavrinctl=$2 testclient=$3
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/seed.sh"
source "$here/lib/tavrin.sh"
start_programs_test watchdog "$tavrin" "$tavrinctl"

"$programs/tvsvc" >"$work/tvsvc.out" 2>&1 &
dog=$!
now_ms() { date +%s%3N; }
# The watchdog's CPU time so far, in clock ticks.
dog_ticks() { awk '{print $14 + $15}' "/proc/$dog/stat"; }
# Waits until a Tavrin other than OLD runs and shows its lock window; prints the milliseconds
# from START.  Usage: back_after OLD START SECONDS
back_after() {
  wait_until "[ -n \"\$(tavrin_pid)\" ] && [ \"\$(tavrin_pid)\" != $1 ] && lock_window" "$3" || return 1
  echo $(($(now_ms) - $2))
}
wait_until lock_window 15 || fail "the watchdog did not start Tavrin"
log_in pupil pupil
wait_until "visible 'Username: pupil'" || fail "pupil was not logged in"
wait_until '[ "$(ctl usage get 2)" = 0.5 ]' || fail "the login was not charged"

echo "-- Tavrin is killed in the middle of the session"
old=$(tavrin_pid)
kill -KILL "$old"
wait_until '[ -n "$(tavrin_pid)" ] && [ "$(tavrin_pid)" != "$old" ] && lock_window' 5 ||
  fail "Tavrin did not come back locked"
visible 'Username: pupil' && fail "the session went on after the restart"

echo "-- the user logs in again; the time charged stays charged"
log_in pupil pupil
wait_until "visible 'Username: pupil'" || fail "pupil could not log in again"
wait_until '[ "$(ctl usage get 2)" = 1 ]' || fail "the second login was not charged on top"
[ "$(grep -c '"Program Start"' "$FOLDER/ul.dll")" = 2 ] || fail "not two Program Start rows"
# Every data file reads without a damaged row (tavrinctl names any on standard error).
for command in "users list" "limits get 2" "schedule get 2" "usage get 2" "purge"; do
  # shellcheck disable=SC2086
  ctl $command >/dev/null 2>"$work/ctl.err" || fail "tavrinctl $command failed: $(cat "$work/ctl.err")"
  [ -s "$work/ctl.err" ] && fail "tavrinctl $command: $(cat "$work/ctl.err")"
done

echo "-- an answering Tavrin is left alone, longer than a hung one would be"
old=$(tavrin_pid)
sleep 16
[ "$(tavrin_pid)" = "$old" ] || fail "the watchdog replaced a Tavrin that answers its pings"
visible 'Username: pupil' || fail "pupil's session ended while Tavrin was answering"

echo "-- Tavrin is stopped in the middle of the session: killed and replaced, locked"
charged=$(ctl usage get 2)
start=$(now_ms)
kill -STOP "$old"
took=$(back_after "$old" "$start" 10) || fail "no new Tavrin within 10 s of the stop"
echo "   a new Tavrin locked the screen $took ms after the stop"
# Gone, or a zombie its new parent has not reaped yet.
if kill -0 "$old" 2>/dev/null && ! grep -q '^State:[[:space:]]*Z' "/proc/$old/status" 2>/dev/null; then
  fail "the stopped Tavrin still exists"
fi
visible 'Username: pupil' && fail "the session went on after the stopped Tavrin was replaced"
used=$(ctl usage get 2)
awk -v a="$used" -v b="$charged" 'BEGIN {exit !(a >= b)}' ||
  fail "the time charged went from $charged to $used"
[ "$(grep -c '"Program Start"' "$FOLDER/ul.dll")" = 3 ] || fail "not three Program Start rows"
sleep 1
wmctrl -m >/dev/null 2>&1 || fail "the window manager is gone after the replacement"

echo "-- a window titled Tavrin of another program does not keep Tavrin from coming back"
old=$(tavrin_pid)
# It even claims Tavrin's process in its _NET_WM_PID.
"$testclient" --log "$work/decoy.log" --window "title=Tavrin,pid=$old" &
decoy=$!
wait_until "grep -q ready '$work/decoy.log'" || fail "the decoy did not start"
start=$(now_ms)
kill -KILL "$old"
took=$(back_after "$old" "$start" 10) || fail "Tavrin did not come back beside the decoy"
echo "   Tavrin was back $took ms after the kill, the decoy still there"
kill -0 "$decoy" 2>/dev/null || fail "the watchdog ended the decoy"
kill "$decoy"
wait "$decoy" 2>/dev/null || true

echo "-- a loop kills every new Tavrin for 5 s: the watchdog backs off, then Tavrin is back"
hz=$(getconf CLK_TCK)
sleep 1
ticks=$(dog_ticks)
end=$((SECONDS + 5))
while [ "$SECONDS" -lt "$end" ]; do
  pkill -KILL -f "^$programs/Tavrin\$" 2>/dev/null || true
  sleep 0.1
done
spent=$(($(dog_ticks) - ticks))
cpu=$(awk -v t="$spent" -v hz="$hz" 'BEGIN {printf "%.1f", 100 * t / hz / 5}')
echo "   the watchdog used $cpu% of a core during the loop"
awk -v c="$cpu" 'BEGIN {exit !(c <= 10)}' || fail "the watchdog used $cpu% of a core under the kill loop"
start=$(now_ms)
took=$(back_after 0 "$start" 30) || fail "Tavrin did not come back after the kill loop"
echo "   Tavrin was back $took ms after the loop stopped"
sleep 2
[ "$(pgrep -fc "^$programs/Tavrin\$")" = 1 ] || fail "not one copy of Tavrin after the loop"
echo "tavrin watchdog e2e: killed mid-session, back locked, logged in again, charges kept, files whole; answering Tavrin kept, stopped one replaced, decoy ignored, kill loop survived"
