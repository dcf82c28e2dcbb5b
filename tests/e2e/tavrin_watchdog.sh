#!/usr/bin/env bash
# The real Tavrin and its watchdog together on a private desktop (run by with_x_session.sh): a
# user's session ends when Tavrin is killed, Tavrin comes back locked, the user logs in again,
# the time charged stays charged, the usage log shows both starts and no data file is damaged.
# Usage: tavrin_watchdog.sh TAVRIN TAVRINCTL (the tvsvc built beside TAVRIN is used)
set -euo pipefail
tavrin=$1 tavrinctl=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/seed.sh"
source "$here/lib/tavrin.sh"
start_programs_test watchdog "$tavrin" "$tavrinctl"

"$programs/tvsvc" >"$work/tvsvc.out" 2>&1 &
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
echo "tavrin watchdog e2e: killed mid-session, back locked, logged in again, charges kept, files whole"
