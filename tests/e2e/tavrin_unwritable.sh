#!/usr/bin/env bash
# The real Tavrin as an account of its own (root's writes no mode can stop): the data folder is
# made unreadable and unwritable (chmod 000) in the middle of a session. The user is warned of a
# lost database and stays logged in under its grace (never told that the time is used up), Tavrin
# names the cause and the file, and once the folder is back the charging goes on. A named pipe the
# account then plants at a lock file's name holds nothing up.
# Usage (as root, on a private desktop): tavrin_unwritable.sh TAVRIN TAVRINCTL
set -euo pipefail
tavrin=$1 tavrinctl=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/seed.sh"
source "$here/lib/tavrin.sh"
account=tavrin-test
# Tests running at the same time may race to create it: whoever loses finds it made.
id -u "$account" >/dev/null 2>&1 ||
  useradd --system --user-group --no-create-home --shell /usr/sbin/nologin "$account" 2>/dev/null ||
  id -u "$account" >/dev/null
work=$(mktemp -d /tmp/tavrin-unwritable-XXXXXX)
chmod 755 "$work"
trap 'stop_programs; chmod 755 "$work/data" 2>/dev/null; rm -rf "$work"' EXIT
private_runtime_dir "$work"
programs_beside "$work" "$tavrin"
folder=$work/program data=$work/data
FOLDER=$folder
seed_program_folder "$folder" "$tavrinctl"
mkdir "$data" "$work/home"
mv "$folder"/*.dat "$data/"
printf '"%s/"\r\n' "$data" >"$folder/dbp.dll"
chown -R "$account:" "$folder" "$data" "$work/home" "$XDG_RUNTIME_DIR"
ctl() { "$tavrinctl" --program-folder "$folder" "$@"; }

setpriv --reuid="$account" --regid="$account" --clear-groups \
  env HOME="$work/home" TAVRIN_PROGRAM_FOLDER="$folder" "$tavrin" >"$work/tavrin.out" 2>&1 &
pid=$!
wait_until lock_window 15 || fail "no lock window"
log_in pupil pupil
wait_until "visible 'Username: pupil'" || fail "pupil was not logged in"
wait_until '[ "$(ctl usage get 2)" = 0.5 ]' || fail "the login was not charged"

echo "-- the data folder can no longer be read or written"
chmod 000 "$data"
wait_until "visible '^Tavrin Message\$'" 40 || fail "no warning of a lost database"
grep -q "$data/[a-z]*\.dat: Permission denied" "$work/tavrin.out" ||
  fail "the cause was not named: $(cat "$work/tavrin.out")"
sleep 20
visible 'Username: pupil' || fail "pupil was logged out within the grace"
grep -q 'User Logout' "$folder/ul.dll" && fail "pupil was logged out (time used up?)"

echo "-- the folder is back: the loss ends and the charges go on"
chmod 750 "$data"
dismiss_messages
wait_until '[ "$(ctl usage get 2)" != 0.5 ]' 45 || fail "no charge after the folder came back"
visible 'Username: pupil' || fail "pupil was logged out"

echo "-- the account plants a named pipe at ac.dat's lock: Tavrin neither waits on it nor stops"
before=$(ctl usage get 2)
setpriv --reuid="$account" --regid="$account" --clear-groups mkfifo "$data/ac.dat.lock"
wait_until '[ "$(ctl usage get 2)" != "$before" ]' 45 || fail "no charge past the pipe"
[ ! -p "$data/ac.dat.lock" ] || fail "the pipe is still at the lock's name"
main=$(xdotool search --onlyvisible --name 'Username: pupil' | head -n1)
xdotool windowactivate --sync "$main" key F12
wait_until "! visible 'Username: pupil'" 10 || fail "F12 did not log pupil out"
echo "tavrin unwritable e2e: warned, named the cause, kept the user, charged $(ctl usage get 2) minutes"
