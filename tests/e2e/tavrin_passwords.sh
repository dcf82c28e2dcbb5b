#!/usr/bin/env bash
# The real Tavrin's password windows and Preferences on a private desktop (run by
# with_x_session.sh), with the keyboard: an administrator sets the master admin password through
# Preferences and ticks Run Tavrin at Startup (an autostart entry for the folder's tvsvc); "Admin"
# with that password logs in as the Administrator; pupil changes her own password and logs in
# with the new one only.  Usage: tavrin_passwords.sh TAVRIN TAVRINCTL
set -euo pipefail
tavrin=$1 tavrinctl=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/seed.sh"
source "$here/lib/tavrin.sh"
start_programs_test passwords "$tavrin" "$tavrinctl"
# The entry goes to a folder of this test, never the machine's own.
echo "AutostartFolder=$work/autostart" >>"$FOLDER/tavrin.conf"

"$tavrin" >"$work/tavrin.out" 2>&1 &
wait_until lock_window 15 || fail "no lock window"
log_in admin tavrin
wait_until "visible 'Username: admin'" || fail "admin was not logged in"

step "Preferences: the master admin password, then Run Tavrin at Startup"
in_window "Tavrin - .*Username: admin.*" key ctrl+p
in_window "Preferences" key Tab Tab Tab space  # Change Master Admin Password
in_window "Master Admin Password" key Return   # what the password is for
in_window "Admin Password" type --delay 30 "master key"
xdotool key Return
sleep 0.3
xdotool type --delay 30 "master key"
xdotool key Return
in_window "Password Changed" key Return
[ "$(ctl master-password check <<<'master key')" = match ] || fail "the master password was not stored"
in_window "Preferences" key shift+Tab shift+Tab shift+Tab space  # Run Tavrin at Startup
wait_until "[ -f '$work/autostart/tv.desktop' ]" 5 || fail "no autostart entry"
grep -qx "Exec=\"$programs/tvsvc\"" "$work/autostart/tv.desktop" ||
  fail "the autostart entry does not start the folder's tvsvc: $(cat "$work/autostart/tv.desktop")"
[ "$(ctl preferences show | head -n1)" = "$(printf 'run-at-startup\ton')" ] ||
  fail "su.dll: $(ctl preferences show)"
xdotool key Escape  # Save & Exit
wait_until "! visible '^Preferences\$'" || fail "Preferences stayed open"

step "Admin with the master admin password logs in as the Administrator"
in_window "Tavrin - .*Username: admin.*" key F12
wait_until lock_window 10 || fail "admin was not logged out"
log_in Admin "master key"
wait_until "visible 'Username: Administrator'" || fail "the master admin password did not log in"
in_window "Tavrin - .*Username: Administrator.*" key F12
wait_until lock_window 10 || fail "the Administrator was not logged out"

step "pupil changes her own password"
log_in pupil pupil
wait_until "visible 'Username: pupil'" || fail "pupil was not logged in"
in_window "Tavrin - .*Username: pupil.*" key alt+u c
in_window "Change User Password" type --delay 30 pupil
xdotool key Tab
xdotool type --delay 30 "new one"
xdotool key Tab
xdotool type --delay 30 "new one"
xdotool key Return
in_window "Password Changed" key Return
[ "$(ctl users verify pupil <<<'new one')" = match ] || fail "the new password was not stored"
[ "$(ctl users verify pupil <<<pupil || true)" != match ] || fail "the old password still matches"
in_window "Tavrin - .*Username: pupil.*" key F12
wait_until lock_window 10 || fail "pupil was not logged out"
log_in pupil pupil
sleep 2
visible 'Username: pupil' && fail "the old password still logs in"
log_in pupil "new one"
wait_until "visible 'Username: pupil'" || fail "pupil did not log in with her new password"
echo "passwords: master admin password set through Preferences and used, run at startup, a password changed"
