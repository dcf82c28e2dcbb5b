#!/usr/bin/env bash
# The real Tavrin's administration windows on a private desktop (run by with_x_session.sh), with
# the keyboard as an administrator would: log in, F2 opens User Maintenance, Add New User adds
# "kim", Edit User opens her time limits, 5 minutes on Monday and Fill Down; her schedule, with a
# typed start and an end from the time picker, filled down; today adjusted through the calendar
# and the picker; Save & Exit, log out; kim logs in with her password and is warned of her 5
# minutes. The files are read back with tavrinctl.  Usage: tavrin_admin.sh TAVRIN TAVRINCTL
set -euo pipefail
tavrin=$1 tavrinctl=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/seed.sh"
source "$here/lib/tavrin.sh"
start_programs_test admin "$tavrin" "$tavrinctl"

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

# In the time picker that has just opened: HOUR, MINUTES (their first digits) and A or P, then
# Select Time.
pick() {
  in_window "Pick Time" type --delay 30 "$1"
  xdotool key Tab type --delay 30 "$2"
  xdotool key Tab type --delay 30 "$3"
  xdotool key Tab space
  wait_until "! visible '^Pick Time\$'" || fail "the time picker stayed open"
}

step "Schedule: Monday from a typed 12:00 am to a picked 11:59 PM, Fill Down, Save & Exit"
in_window "Edit User" key alt+s
# The opening sweep has filled the empty boxes and left the focus in Monday's start.
in_window "Schedule Maintenance" key ctrl+a
xdotool type --delay 30 "12:00 am"
xdotool key Tab
schedule=$(xdotool search --onlyvisible --name '^Schedule Maintenance$' | head -n1)
xdotool mousemove --window "$schedule" 300 62 click 1  # Monday's end box opens the picker
pick 11 5 p
in_window "Schedule Maintenance" key alt+d
sleep 0.3
xdotool key alt+x
wait_until "! visible '^Schedule Maintenance\$'" || fail "the schedule stayed open"
day=$(printf '12:00 AM\t11:59 PM')  # the typed time kept in the schedules' one form
[ "$(ctl schedule get 3)" = "$(printf '%s\t%s\t%s\t%s\t%s\t%s\t%s' "$day" "$day" "$day" "$day" \
  "$day" "$day" "$day")" ] || fail "schedule: $(ctl schedule get 3)"

step "Today adjusted through the calendar: 12:00 AM to 11:59 PM, 5 minutes"
in_window "Edit User" key alt+a
in_window "Tavrin - Orlent, Inc." key Return  # the calendar opens on today
in_window "Adjust Schedule & Time Limit" key a  # a key in the start box opens the picker
pick 12 0 a
in_window "Adjust Schedule & Time Limit" key Tab a
pick 11 5 p
in_window "Adjust Schedule & Time Limit" key Tab
xdotool type --delay 30 5
xdotool key Return
in_window "Adjustment Complete" key Return
today=$(date +%-m/%-d/%Y)
[ "$(ctl adjust get 3 "$today")" = "$(printf '%s\t12:00 AM\t11:59 PM\t5' "$today")" ] ||
  fail "adjustment: $(ctl adjust get 3 "$today")"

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
echo "admin windows: kim added, her limits, schedule and today's adjustment set, and she logged in"
