#!/usr/bin/env bash
# The main window's keys and function labels on the real Tavrin built with AddressSanitizer and
# UBSan (run by with_x_session.sh): F4 minimises, F12 locks, a click on "F12 - Log Out" locks,
# and the administrator's Exit ends Tavrin; through all of it the Tavrin started here stays the
# same process, prints no sanitizer report and ends with status 0.
# A sanitizer report ends Tavrin at once, and the watchdog then starts a new Tavrin whose lock
# window looks like a good outcome: so every step checks that the first process still lives.
# Usage: tavrin_sanitized_keys.sh TAVRIN TAVRINCTL
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/seed.sh"
source "$here/lib/tavrin.sh"
start_programs_test sanitized-keys "$1" "$2"
# Leaks of the system libraries at exit are not Tavrin's (see the file).
export LSAN_OPTIONS="suppressions=$here/lib/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

errors=$work/tavrin.err
fail_details() {
  echo "Tavrin's standard error:"
  cat "$errors" 2>/dev/null || true
}
report_printed() { grep -Eq 'ERROR: (Address|Leak)Sanitizer|runtime error:' "$errors"; }
# Fails when the Tavrin started here has ended or printed a sanitizer report.
unharmed() {
  report_printed && fail "a sanitizer report after $1"
  kill -0 "$pid" 2>/dev/null || fail "Tavrin ended after $1"
  return 0
}
# The main window's state; a minimised one is no longer visible, so it is the one last seen.
main=
main_state() {  # main_state Normal|Iconic
  local w
  w=$(window_with_role tavrin-main 2>/dev/null) || w=$main
  [ -n "$w" ] && xprop -id "$w" WM_STATE 2>/dev/null | grep -q "window state: $1"
}
# Presses KEY in the main window and waits for OUTCOME (a command).  press KEY OUTCOME
press() {
  main=$(window_with_role tavrin-main) || fail "no main window before $1"
  xdotool windowactivate --sync "$main" 2>/dev/null || true
  xdotool key "$1"
  wait_until "$2" 10 || { unharmed "$1"; fail "$1: no \"$2\""; }
  unharmed "$1"
}

"$tavrin" >/dev/null 2>"$errors" &
pid=$!
wait_until lock_window 30 || fail "no lock window"
log_in pupil pupil
wait_until "main_state Normal" 15 || fail "pupil was not logged in"

step "F4 minimises the main window"
press F4 "main_state Iconic"
xdotool windowactivate "$main" 2>/dev/null || true
wait_until "main_state Normal" 5 || fail "the main window was not restored"

step "F12 locks"
press F12 lock_window

step "a click on \"F12 - Log Out\" locks"
main=
log_in pupil pupil
wait_until "main_state Normal" 15 || fail "pupil was not logged in again"
main=$(window_with_role tavrin-main) || fail "no main window"
# Openbox animates a once-minimised window's return from the screen's bottom edge: the click
# waits until the window stands still.
standing_still() {
  local before
  before=$(xdotool getwindowgeometry "$main") && sleep 0.2 &&
    [ "$(xdotool getwindowgeometry "$main")" = "$before" ]
}
wait_until standing_still 10 || fail "the main window did not come to rest"
xdotool windowactivate --sync "$main" 2>/dev/null || true
# The label's middle: the last of four columns, under the menu bar.
xdotool mousemove --window "$main" 602 312 click 1
wait_until lock_window 10 || { unharmed "the click"; fail "the click on the label did not lock"; }
unharmed "the click"

step "the administrator's Exit ends Tavrin cleanly"
log_in admin tavrin
wait_until "visible 'Username: admin'" 15 || fail "the administrator was not logged in"
main=$(window_with_role tavrin-main) || fail "no main window for the administrator"
xdotool windowactivate --sync "$main" 2>/dev/null || true
xdotool key alt+x
wait_until "! kill -0 $pid" 15 || fail "Exit did not end Tavrin"
status=0
wait "$pid" || status=$?
report_printed && fail "a sanitizer report at the end"
[ "$status" = 0 ] || fail "Tavrin ended with status $status"
echo "PASS"
