#!/usr/bin/env bash
# The real Tavrin on real Wayland compositors, as the account of the desktop.
# - Debian 12's sway does not offer the session lock: Tavrin says so on standard error and in a
#   message box, and ends.
# - Debian 13's sway (headless, in the root made by scripts/wayland-root.sh) offers it: the lock
#   hides a window shown before it (not one pixel of it on a screenshot); typing reaches the login
#   dialog; a wrong password keeps the lock; Tavrin killed while locked leaves the session locked
#   and the watchdog's new Tavrin takes the lock again; an output added while locked gets a lock
#   surface; an administrator's login unlocks; Tavrin killed while someone is logged in comes
#   back locked; a user whose time ends is locked again at the logout.
# Usage (as root): tavrin_wayland.sh TAVRIN TAVRINCTL COLOURWINDOW ROOT
set -euo pipefail
tavrin=$1 tavrinctl=$2 colourwindow=$3 root=$4
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/seed.sh"
source "$here/lib/tavrin.sh"
source "$here/lib/sway.sh"
account=tavrin-test
test_account
# Made once per build folder; tests running at the same time wait for the one making it.
flock "$root.lock" "$here/../../scripts/wayland-root.sh" "$root"
SWAY_ROOT=$root

work=$(mktemp -d /tmp/tavrin-wayland-XXXXXX)
chmod 755 "$work"
pid="" client=""
# Tavrin and its watchdog side by side, as installed: Tavrin starts the watchdog from there.
programs_beside "$work" "$tavrin"
trap 'stop_programs; kill -9 $pid $client 2>/dev/null; sway_stop; rm -rf "$work"' EXIT
fail_details() {
  echo "Tavrin said:"
  cat "$work/tavrin.out" 2>/dev/null || true
  echo "sway said (last lines):"
  tail -n 20 "$SWAY_LOG" 2>/dev/null || true
  cp "$work"/*.png /tmp/ 2>/dev/null && echo "screenshots: /tmp/{$(cd "$work" && ls *.png | tr '\n' ' ')}"
}
folder=$work/program
FOLDER=$folder TAVRINCTL=$tavrinctl
seed_program_folder "$folder" "$tavrinctl"
# pupil has 2 minutes today, much more on the other weekdays.
today=$(date +%u)
limits=()
for day in 1 2 3 4 5 6 7; do
  if [ "$day" = "$today" ]; then limits+=(2); else limits+=(600); fi
done
ctl limits set 2 "${limits[@]}"
mkdir "$work/home"
chown -R "$account:" "$folder" "$work/home"

# Runs a program as the account on the running sway; started in the background, $! is the
# program's own pid.
as_account() {
  account_run=(setpriv --reuid="$account" --regid="$account" --clear-groups
               env HOME="$work/home" TAVRIN_PROGRAM_FOLDER="$folder" $(sway_env))
}
start_tavrin() {
  as_account
  "${account_run[@]}" "$tavrin" >>"$work/tavrin.out" 2>&1 &
  pid=$!
}
said() { grep -c "$1" "$work/tavrin.out" 2>/dev/null || true; }
locks() { said 'the compositor has locked the session'; }
unlocks() { said 'the session is unlocked'; }
# A screenshot of every output, and whether it holds a pixel of exactly this colour.
shot() { in_root grim - >"$work/$1.png"; }
holds() { convert "$work/$1.png" -format %c histogram:info:- | grep -qi "$2"; }
client_colour='#FF00FF' lock_colour='#1C2733' fallback_red='#FF0000'
# Types through a virtual keyboard: each call is a keyboard of its own, which the compositor
# announces first; a key pressed before the program has taken up the keyboard would count as
# held already, and a program ignores those.
type_keys() { in_root wtype -s 300 "$@"; }
log_in() { type_keys -M alt i -m alt -s 300 "$1" -k Tab "$2" -k Return; }

step "Debian 12's sway offers no session lock: Tavrin says so and ends"
sway_start_host "$work" "$account"
as_account
"${account_run[@]}" "$tavrin" >"$work/unoffered.out" 2>&1 &
pid=$!
wait_until 'grep -q "cannot lock it" "$work/unoffered.out"' 15 ||
  fail "nothing said: $(cat "$work/unoffered.out")"
kill -0 "$pid" 2>/dev/null || fail "Tavrin ended before the message box was answered"
type_keys -k Return
wait_until '! kill -0 $pid 2>/dev/null' 10 || fail "the message box stayed"
status=0
wait "$pid" || status=$?
[ "$status" = 1 ] || fail "Tavrin ended with $status, not 1"
pid=""
sway_stop

step "Debian 13's sway: a window is on screen before the lock"
sway_start_in_root "$root" "$work" "$account"
as_account
"${account_run[@]}" "$colourwindow" "$client_colour" >/dev/null 2>&1 &
client=$!
wait_until 'shot before && holds before "$client_colour"' 15 || fail "the client window is not shown"

step "locked: only the lock is on screen"
start_tavrin
wait_until '[ "$(locks)" = 1 ]' 15 || fail "the session was not locked: $(cat "$work/tavrin.out")"
wait_until 'shot locked && holds locked "$lock_colour"' 10 || fail "the lock is not drawn"
holds locked "$client_colour" && fail "the client window shows through the lock"

step "a wrong password keeps the lock"
log_in admin wrong
sleep 2
[ "$(unlocks)" = 0 ] || fail "a wrong password unlocked"
shot wrong
holds wrong "$client_colour" && fail "the client window shows after a wrong password"

step "killed while locked: the session stays locked, the watchdog's new Tavrin takes the lock again"
wait_until '[ -n "$(pgrep -f "^$programs/tvsvc\$")" ]' 10 || fail "Tavrin started no watchdog"
kill -9 "$pid"
wait "$pid" 2>/dev/null || true
sleep 0.5
shot dead
holds dead "$client_colour" && fail "the client window shows after Tavrin was killed"
wait_until '[ "$(locks)" = 2 ]' 20 || fail "no new Tavrin took the lock"
pid=$(tavrin_pid)
wait_until 'shot relocked && holds relocked "$lock_colour" && ! holds relocked "$fallback_red"' 10 ||
  fail "the new lock is not drawn"
holds relocked "$client_colour" && fail "the client window shows after the new lock"

step "an output added while locked gets a lock surface"
in_root swaymsg create_output >/dev/null
wait_until 'in_root grim -o HEADLESS-2 - >"$work/added.png" && holds added "$lock_colour"' 10 ||
  fail "the new output shows no lock"
holds added "$fallback_red" && fail "the new output shows the compositor's fallback, not the lock"
holds added "$client_colour" && fail "the client window shows on the new output"

step "an administrator's login unlocks"
log_in admin tavrin
wait_until '[ "$(unlocks)" = 1 ]' 10 || fail "the administrator's login did not unlock"
wait_until 'shot unlocked && holds unlocked "$client_colour"' 10 ||
  fail "the client window is not back after the unlock"

step "killed while logged in: the new Tavrin comes up locked"
kill -9 "$pid"
wait "$pid" 2>/dev/null || true
wait_until '[ "$(locks)" = 3 ]' 20 || fail "the new Tavrin did not lock"
pid=$(tavrin_pid)
wait_until 'shot again && ! holds again "$client_colour"' 10 ||
  fail "the client window shows after the new Tavrin locked"

step "a user whose time ends is locked again at the logout"
log_in pupil pupil
wait_until '[ "$(unlocks)" = 2 ]' 10 || fail "pupil's login did not unlock"
wait_until '[ "$(locks)" = 4 ]' 120 || fail "pupil was not locked out when the time ended"
wait_until 'shot ended && ! holds ended "$client_colour"' 10 ||
  fail "the client window shows after the logout"
used=$(ctl usage get 2)
[ "$used" = 1.5 ] || [ "$used" = 2 ] || fail "ac.dat holds $used minutes for pupil, expected 1.5 or 2"
[ "$(tavrin_pid)" = "$pid" ] || fail "Tavrin ended"
echo "PASS"
