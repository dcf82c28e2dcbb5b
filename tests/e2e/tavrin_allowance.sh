#!/usr/bin/env bash
# The real Tavrin on a private desktop (run by tests/x11/with_x_session.sh): a user with a
# 2-minute allowance is warned, then logged out, the lock window returns, and ac.dat holds the
# time used.  Usage: tavrin_allowance.sh TAVRIN TAVRINCTL
set -euo pipefail
tavrin=$1 tavrinctl=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/seed.sh"
source "$here/lib/tavrin.sh"
work=$(mktemp -d /tmp/tavrin-allowance-XXXXXX)
trap 'kill ${pid:-0} 2>/dev/null || true; rm -rf "$work"' EXIT
private_runtime_dir "$work"
folder=$work/program
FOLDER=$folder
seed_program_folder "$folder" "$tavrinctl"
"$tavrinctl" --program-folder "$folder" limits set 2 2 2 2 2 2 2 2

TAVRIN_PROGRAM_FOLDER=$folder "$tavrin" >"$work/tavrin.out" 2>&1 &
pid=$!
wait_until lock_window 15 || fail "no lock window"
log_in pupil pupil
wait_until "visible 'Username: pupil'" || fail "pupil was not logged in"

echo "-- warned with 2 minutes, then 1"
wait_until "visible '^Tavrin Message\$'" || fail "no warning"
dismiss_messages
echo "-- logged out when the time is used up"
wait_until lock_window 150 || fail "the user was not logged out"
grep -q '"pupil","User","User Logout"' "$folder/ul.dll" || fail "no User Logout in the usage log"
used=$("$tavrinctl" --program-folder "$folder" usage get 2)
case "$used" in
  1.5|2) ;;
  *) fail "ac.dat holds $used minutes, expected 1.5 or 2" ;;
esac
echo "tavrin allowance e2e: warned, logged out after $used minutes, lock window back"
