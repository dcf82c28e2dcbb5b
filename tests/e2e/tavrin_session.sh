#!/usr/bin/env bash
# The real Tavrin on a private desktop (run by tests/x11/with_x_session.sh), driven with xdotool:
# first run, lock, login as administrator and as user, F12, a refused close, the locked
# desktop's input, Exit closing the watchdog window, and a second copy ending silently.
# Usage: tavrin_session.sh TAVRIN TAVRINCTL TESTCLIENT ASKCLOSE
set -euo pipefail
tavrin=$1 tavrinctl=$2 testclient=$3 askclose=$4
source "$(cd "$(dirname "$0")" && pwd)/lib/tavrin.sh"
work=$(mktemp -d /tmp/tavrin-e2e-XXXXXX)
folder=$work/program
FOLDER=$folder
mkdir -p "$folder"
private_runtime_dir "$work"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Focuses the visible window with an exact title and types keys into it.
answer() {
  local title=$1; shift
  wait_until "visible '^$title\$'" || fail "no window '$title'"
  local w
  w=$(xdotool search --onlyvisible --name "^$title\$" | head -n1)
  xdotool windowactivate --sync "$w" 2>/dev/null || xdotool windowfocus --sync "$w"
  sleep 0.1
  "$@"
}
type_line() { xdotool type --delay 20 "$1"; xdotool key Return; }
step() { echo "-- $*"; }
log_has() { grep -q "$1" "$folder/ul.dll"; }

# A window titled "tvsvc" stands for the watchdog, so Tavrin does not start one.
"$testclient" --log "$work/tvsvc.log" --window "title=tvsvc,unmapped" &
pids+=($!)
"$testclient" --log "$work/victim.log" --window "title=Victim,at=900:700" &
pids+=($!)
wait_until "grep -q ready '$work/tvsvc.log' && grep -q ready '$work/victim.log'" || fail "test clients did not start"

step "first run creates the administrator; its window opens centred"
TAVRIN_PROGRAM_FOLDER=$folder "$tavrin" >"$work/tavrin.out" 2>&1 &
tavrin_pid=$!
pids+=($tavrin_pid)
wait_until "visible '^First Run\$'" || fail "no first-run window"
# Its centre and the screen's, within the window manager's frame.
off=$(xwininfo -id "$(xdotool search --onlyvisible --name '^First Run$' | head -n1)" |
  awk -v screen="$(xdpyinfo | awk '/dimensions:/ {print $2}')" '
    /Absolute upper-left X/ {x = $4} /Absolute upper-left Y/ {y = $4}
    /Width:/ {w = $2} /Height:/ {h = $2}
    END {split(screen, s, "x"); dx = x + w / 2 - s[1] / 2; dy = y + h / 2 - s[2] / 2
         print (dx < 0 ? -dx : dx) + (dy < 0 ? -dy : dy)}')
[ "${off%.*}" -le 30 ] || fail "the first-run window is ${off} pixels off the screen's centre"
answer "First Run" xdotool key Return
answer "Enter Username" type_line boss
answer "Username Verification" type_line boss
answer "Enter Password" type_line s3cret
answer "Password Verification" type_line s3cret
answer "Administrator Account Setup" xdotool key Return

step "the lock window appears; the desktop behind it is held"
wait_until "window_with_role tavrin-lock" || fail "no lock window"
lock=$(window_with_role tavrin-lock)
sleep 0.7
xdotool mousemove 5 5
sleep 0.6
# The lock window's area on the screen, as the X server sees it.
geometry=$(xwininfo -id "$lock")
lx=$(awk '/Absolute upper-left X/ {print $4}' <<<"$geometry")
ly=$(awk '/Absolute upper-left Y/ {print $4}' <<<"$geometry")
lw=$(awk '/Width:/ {print $2}' <<<"$geometry")
lh=$(awk '/Height:/ {print $2}' <<<"$geometry")
eval "$(xdotool getmouselocation --shell)"
[ "$X" -ge "$lx" ] && [ "$X" -lt $((lx + lw)) ] && [ "$Y" -ge "$ly" ] && [ "$Y" -lt $((ly + lh)) ] ||
  fail "the pointer left the lock window ($X,$Y outside $lx,$ly ${lw}x$lh)"
xdotool type --delay 20 "abc"
xdotool key alt+Tab
sleep 0.3
grep -q "^key" "$work/victim.log" && fail "typing reached another program while locked"
window_with_role tavrin-lock >/dev/null || fail "Alt+Tab took the lock away"

step "the administrator logs in"
open_login
answer "Tavrin Login" bash -c 'xdotool type --delay 20 boss; xdotool key Tab; xdotool type --delay 20 s3cret; xdotool key Return'
wait_until "visible 'Username: boss   Security Level: Admin'" || fail "no main window for the administrator"
window_with_role tavrin-lock >/dev/null && fail "the lock window stayed"
log_has '"boss","Admin","Login"' || fail "no Login in the usage log"

step "F12 locks again"
answer "Tavrin - .*Username: boss.*" xdotool key F12
wait_until "window_with_role tavrin-lock" || fail "F12 did not lock"

step "a user logs in; a close of the main window is refused"
echo kidpw | "$tavrinctl" --program-folder "$folder" users add kid --level User >/dev/null
"$tavrinctl" --program-folder "$folder" limits set 2 600 600 600 600 600 600 600
lock=$(window_with_role tavrin-lock)
open_login
answer "Tavrin Login" bash -c 'xdotool type --delay 20 kid; xdotool key Tab; xdotool type --delay 20 kidpw; xdotool key Return'
wait_until "visible 'Username: kid   Security Level: User'" || fail "no main window for the user"
# The login dialog closes only after the unlock it started: until then it blocks the main window.
wait_until "! visible '^Tavrin Login\$'" || fail "the login dialog stayed open"
main_window=$(window_with_role tavrin-main) || fail "no main window role"
main_title=$(xdotool getwindowname "$main_window")
echo "   asking \"$main_title\" ($main_window) to close"
# Qt ignores a close while it still counts the closing login dialog as modal: asked again then.
for attempt in 1 2 3 4 5; do
  "$askclose" "$main_title" || fail "could not ask the main window '$main_title' to close"
  wait_until "log_has '\"kid\",\"User\",\"Abnormal Exit Attempt\"'" 2 && break
done
log_has '"kid","User","Abnormal Exit Attempt"' || fail "the refused close was not logged"
visible 'Username: kid' || fail "the main window closed"
kill -0 "$tavrin_pid" || fail "Tavrin ended"

step "a second copy ends silently"
starts=$(grep -c "Program Start" "$folder/ul.dll")
timeout 10 env TAVRIN_PROGRAM_FOLDER=$folder "$tavrin" || fail "the second copy did not end by itself"
[ "$(grep -c "Program Start" "$folder/ul.dll")" = "$starts" ] || fail "the second copy wrote to the usage log"

step "the administrator exits; the watchdog is asked to close first"
answer "Tavrin - .*Username: kid.*" xdotool key F12
wait_until "window_with_role tavrin-lock" || fail "F12 did not lock"
lock=$(window_with_role tavrin-lock)
open_login
answer "Tavrin Login" bash -c 'xdotool type --delay 20 boss; xdotool key Tab; xdotool type --delay 20 s3cret; xdotool key Return'
answer "Tavrin - .*Username: boss.*" xdotool key alt+x
wait_until "! kill -0 $tavrin_pid" || fail "Exit did not end Tavrin"
grep -q "close tvsvc" "$work/tvsvc.log" || fail "the watchdog window got no close request"
log_has '"boss","Admin","Normal Exit"' || fail "no Normal Exit in the usage log"
echo "tavrin session e2e: 7 steps passed"
