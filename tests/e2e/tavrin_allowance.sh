#!/usr/bin/env bash
# The real Tavrin on a private desktop (run by tests/x11/with_x_session.sh): a user with a
# 2-minute allowance today (and much more on the other weekdays) is warned at login and after the
# first half-minute charge, told the time is used up after the second, logged out, the lock
# window returns, and ac.dat holds the time used.  Usage: tavrin_allowance.sh TAVRIN TAVRINCTL
set -euo pipefail
tavrin=$1 tavrinctl=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/seed.sh"
source "$here/lib/tavrin.sh"
work=$(mktemp -d /tmp/tavrin-allowance-XXXXXX)
trap 'stop_programs; rm -rf "$work"' EXIT
private_runtime_dir "$work"
programs_beside "$work" "$tavrin"
folder=$work/program
FOLDER=$folder
seed_program_folder "$folder" "$tavrinctl"
# Today's weekday allows 2 minutes, every other day 600: read from the wrong day's column, the
# allowance would never run out here.
today=$(date +%u)  # 1 is Monday, as in the limits
limits=()
for day in 1 2 3 4 5 6 7; do
  if [ "$day" = "$today" ]; then limits+=(2); else limits+=(600); fi
done
"$tavrinctl" --program-folder "$folder" limits set 2 "${limits[@]}"

message_window() { xdotool search --onlyvisible --name '^Tavrin Message$' 2>/dev/null | head -n1; }
since() { echo $(($(date +%s) - $1)); }

TAVRIN_PROGRAM_FOLDER=$folder "$tavrin" >"$work/tavrin.out" 2>&1 &
pid=$!
wait_until lock_window 15 || fail "no lock window"
log_in pupil pupil
wait_until "visible 'Username: pupil'" || fail "pupil was not logged in"
login=$(date +%s)

# Each message is a window of its own: the warning at login (half a minute charged, 1.5 left:
# "2 minutes"), the one after the charge at 30 s (1 left: "1 minutes"), then the used-up message
# after the charge at 60 s, and the lock.
echo "-- warned at login"
wait_until '[ -n "$(message_window)" ]' 5 || fail "no warning at login"
first=$(message_window)
sleep 15
visible 'Username: pupil' || fail "logged out after the first warning"
echo "-- warned again after the charge at 30 s"
wait_until '[ -n "$(message_window)" ] && [ "$(message_window)" != "$first" ]' 40 ||
  fail "no second warning"
second=$(message_window)
at=$(since "$login")
[ "$at" -ge 28 ] && [ "$at" -le 45 ] || fail "the second warning came after $at s, not after the charge at 30 s"
echo "-- logged out when the time is used up"
wait_until '[ -n "$(message_window)" ] && [ "$(message_window)" != "$second" ]' 45 ||
  fail "no used-up message"
at=$(since "$login")
[ "$at" -ge 58 ] && [ "$at" -le 75 ] || fail "the used-up message came after $at s, not after the charge at 60 s"
wait_until lock_window 20 || fail "the user was not logged out"
grep -q '"pupil","User","User Logout"' "$folder/ul.dll" || fail "no User Logout in the usage log"
used=$("$tavrinctl" --program-folder "$folder" usage get 2)
case "$used" in
  1.5|2) ;;
  *) fail "ac.dat holds $used minutes, expected 1.5 or 2" ;;
esac
echo "tavrin allowance e2e: two warnings and the used-up message on time, logged out after $used minutes"
