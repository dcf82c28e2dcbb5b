#!/usr/bin/env bash
# The real Tavrin's administration windows on a private desktop (run by with_x_session.sh), with
# the keyboard as an administrator would: log in, F2 opens User Maintenance, Add New User adds
# "kim", Edit User opens her time limits, 5 minutes on Monday and Fill Down, Save & Exit twice,
# log out; kim logs in with her password and is warned of her 5 minutes. The files are read back
# with tavrinctl.  Usage: tavrin_admin.sh TAVRIN TAVRINCTL
set -euo pipefail
tavrin=$1 tavrinctl=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/seed.sh"
source "$here/lib/tavrin.sh"
start_programs_test admin "$tavrin" "$tavrinctl"
step() { echo "-- $*"; }
# Waits for the window titled exactly TITLE, activates it and types KEYS into it.
in_window() {
  local title=$1
  shift
  wait_until "visible '^$title\$'" 10 || fail "no window \"$title\""
  xdotool windowactivate --sync "$(xdotool search --onlyvisible --name "^$title\$" | head -n1)"
  sleep 0.2
  xdotool "$@"
}

"$tavrin" >"$work/tavrin.out" 2>&1 &
wait_until lock_window 15 || fail "no lock window"
log_in admin tavrin
wait_until "visible 'Username: admin'" || fail "admin was not logged in"

step "F2 opens User Maintenance; Add New User adds kim"
in_window "Tavrin - .*Username: admin.*" key F2
in_window "User Maintenance" key alt+a
in_window "Add User" type --delay 30 kim
xdotool key Tab
xdotool type --delay 30 kimpw
xdotool key Return
in_window "User Added" key Return
[ "$(ctl users list)" = "$(printf '1\tadmin\tAdmin\n2\tpupil\tUser\n3\tkim\tUser')" ] ||
  fail "kim was not stored: $(ctl users list)"

step "Edit User for kim: 5 minutes on Monday, Fill Down, Save & Exit"
sleep 1  # the list is read again 700 ms after Add User closed
in_window "User Maintenance" key k Return
in_window "Edit User" key alt+l
in_window "Time Limits" type --delay 30 5
xdotool key Tab Tab Tab Tab Tab Tab Tab space  # past Sunday's box to Fill Down
sleep 0.3
xdotool key alt+x
wait_until "! visible '^Time Limits\$'" || fail "the time limits stayed open"
[ "$(ctl limits get 3)" = "$(printf '5\t5\t5\t5\t5\t5\t5')" ] || fail "limits: $(ctl limits get 3)"
in_window "Edit User" key alt+x
wait_until "! visible '^Edit User\$'" || fail "Edit User stayed open"
in_window "User Maintenance" key alt+x
wait_until "! visible '^User Maintenance\$'" || fail "User Maintenance stayed open"

step "kim logs in with her password and is warned of her 5 minutes"
in_window "Tavrin - .*Username: admin.*" key F12
wait_until lock_window 10 || fail "admin was not logged out"
log_in kim kimpw
wait_until "visible 'Username: kim'" || fail "kim was not logged in"
wait_until "visible '^Tavrin Message\$'" 5 || fail "kim was not warned of her time"
sleep 1
visible 'Username: kim' || fail "kim was logged out at once"
[ "$(ctl users verify kim <<<kimpw)" = match ] || fail "kim's password was not stored as typed"
echo "admin windows: kim added, her limits set with Fill Down, and she logged in"
