#!/usr/bin/env bash
# The real Tavrin with its data folder on an sshfs mount (sshd on loopback), run on a private
# desktop by tests/x11/with_x_session.sh. The folder is cut off for 60 s during a session: the user
# is warned and stays. Then it is cut off for longer than the grace: the user is logged out and
# the lock window returns. When the folder comes back, every data file still reads.
# Usage: tavrin_cutoff.sh TAVRIN TAVRINCTL
set -euo pipefail
tavrin=$1 tavrinctl=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/sshfs.sh"
source "$here/lib/seed.sh"
source "$here/lib/tavrin.sh"
work=$(mktemp -d /tmp/tavrin-cutoff-XXXXXX)
trap 'stop_programs; sshfs_stop; rm -rf "$work"' EXIT
private_runtime_dir "$work"
programs_beside "$work" "$tavrin"

# The machine's own folder, and the shared data folder behind sshfs.
program=$work/program
FOLDER=$program
seed_program_folder "$program" "$tavrinctl"
mkdir -p "$work/shared"
for f in users.dat count.dat tl.dat sch.dat ac.dat et.dat at.dat; do mv "$program/$f" "$work/shared/"; done
sshfs_start "$work/ssh"
SSHFS_EXTRA_OPTIONS="reconnect,ServerAliveInterval=2,ServerAliveCountMax=2" sshfs_mount "$work/shared" "$work/mnt"
printf '"%s/"\r\n' "$work/mnt" >"$program/dbp.dll"

TAVRIN_PROGRAM_FOLDER=$program "$tavrin" >"$work/tavrin.out" 2>&1 &
pid=$!
wait_until lock_window 15 || fail "no lock window"
log_in pupil pupil
wait_until "visible 'Username: pupil'" || fail "pupil was not logged in"

echo "-- cut off for 60 s: warned, still logged in"
sshfs_cut
wait_until "visible '^Tavrin Message$'" 45 || fail "no warning about the lost database"
sleep 50
sshfs_restore
sleep 15
dismiss_messages
visible 'Username: pupil' || fail "the user was logged out by a short cut"
lock_window >/dev/null && fail "the lock window came back during the grace"

echo "-- cut off for longer than the grace: logged out"
sshfs_cut
wait_until lock_window 240 || fail "the user was not logged out after the grace"
grep -q '"pupil","User","User Logout"' "$program/ul.dll" || fail "no User Logout in the usage log"

echo "-- the folder comes back: every data file reads"
sshfs_restore
# sshfs reconnects on its own schedule: wait for the folder rather than a fixed time.
wait_until '[ -f "$work/mnt/users.dat" ]' 60 || fail "the shared folder did not come back"
"$tavrinctl" --program-folder "$program" users list >/dev/null || fail "users.dat does not read"
used=$("$tavrinctl" --program-folder "$program" usage get 2) || fail "ac.dat does not read"
"$tavrinctl" --program-folder "$program" limits get 2 >/dev/null || fail "tl.dat does not read"
"$tavrinctl" --program-folder "$program" schedule get 2 >/dev/null || fail "sch.dat does not read"
for f in users.dat tl.dat sch.dat ac.dat et.dat at.dat; do
  content=$(cat "$work/shared/$f")
  [ -z "$content" ] || [ "$(tail -c 2 "$work/shared/$f" | od -An -c | tr -d ' ')" = '\r\n' ] || fail "$f is cut short"
done
echo "tavrin cut-off e2e: stayed through 60 s, logged out after the grace, $used minutes charged, files whole"
