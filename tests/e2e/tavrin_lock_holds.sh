#!/usr/bin/env bash
# The real Tavrin on a private desktop (run by tests/x11/with_x_session.sh), attacked the way a
# child with a terminal would from a program of the same desktop: a second client holding the
# grabs when the lock comes up, then one X request per way out. After each the lock is back
# at once (checked within 3 s): viewable, in its place, above every other program's window, with
# the focus and both grabs, and Alt+I opens the login dialog. While locked nothing but the lock shows; the
# login dialog works with the mouse; logout and login with F4 and a restore from outside always
# end with the main window normal.
# Usage: tavrin_lock_holds.sh TAVRIN TAVRINCTL TESTCLIENT GRABPROBE
set -euo pipefail
tavrin=$1 tavrinctl=$2 testclient=$3 grabprobe=$4
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/seed.sh"
source "$here/lib/tavrin.sh"
work=$(mktemp -d /tmp/tavrin-lockholds-XXXXXX)
folder=$work/program
FOLDER=$folder
pids=()
cleanup() {
  stop_programs
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
private_runtime_dir "$work"
programs_beside "$work" "$tavrin"
seed_program_folder "$folder" "$tavrinctl"
backdrop_colour='#1C2733'
step() { echo "-- $*"; }

# A window of another program, already open when the lock comes up.
"$testclient" --log "$work/victim.log" --window "title=Victim,at=20:20,size=600:400" &
pids+=($!)
wait_until "grep -q ready '$work/victim.log'" || fail "the test client did not start"
victim=$(xdotool search --name '^Victim$' | head -n1)

step "a second client holds both grabs when the lock comes up; the lock takes them after it"
"$grabprobe" hold 1500 >"$work/rival.out" &
rival=$!
wait_until "grep -q held '$work/rival.out'" || fail "the rival could not grab"
TAVRIN_PROGRAM_FOLDER=$folder "$tavrin" >"$work/tavrin.out" 2>&1 &
tavrin_pid=$!
pids+=($tavrin_pid)
wait_until lock_window 15 || fail "no lock window"
wait "$rival" || true
wait_until "'$grabprobe' check" 3 || fail "the lock did not take the grabs within 3 s of the rival letting go"

lock=$(lock_window)
home=$(xwininfo -id "$lock" | awk '/Absolute upper-left [XY]/ {printf "%s ", $4}')

# Every client above the lock in the window manager's stacking belongs to Tavrin.
lock_on_top() {
  local w seen=0 pid
  for w in $(xprop -root _NET_CLIENT_LIST_STACKING | grep -o '0x[0-9a-f]*'); do
    if [ $((w)) -eq "$1" ]; then seen=1; continue; fi
    [ $seen = 1 ] || continue
    pid=$(xprop -id "$w" _NET_WM_PID | awk '{print $3}')
    [ "$pid" = "$tavrin_pid" ] || return 1
  done
  [ $seen = 1 ]
}
own_focus() {
  local active
  active=$(xprop -root _NET_ACTIVE_WINDOW | grep -o '0x[0-9a-f]*')
  [ "$(xprop -id "$active" _NET_WM_PID | awk '{print $3}')" = "$tavrin_pid" ]
}
lock_holds() {
  local w
  w=$(lock_window) || return 1
  xwininfo -id "$w" | grep -q 'Map State: IsViewable' &&
    [ "$(xwininfo -id "$w" | awk '/Absolute upper-left [XY]/ {printf "%s ", $4}')" = "$home" ] &&
    lock_on_top "$w" && own_focus && "$grabprobe" check
}
alt_i_opens_login() {
  xdotool key alt+i
  wait_until "visible '^Tavrin Login\$'" 3 || return 1
  xdotool key Escape
  wait_until "! visible '^Tavrin Login\$'" 3
}

# One X request per way out; %L is the lock window, %V another program's window. The full-screen
# program is an xterm under a name the window closers do not know (they would close an xterm).
cp "$(command -v xterm)" "$work/fullscreen-app"
ways=(
  "xdotool windowminimize %L"
  "xdotool windowunmap %L"
  "wmctrl -k on"
  "xdotool windowclose %L"
  "xdotool windowmove %L 0 0"
  "xdotool windowactivate %V"
  "xdotool windowfocus %V"
  "xdotool windowraise %V"
  "$work/fullscreen-app -fullscreen -e sleep 600 &"
  "$testclient --log $work/late.log --window title=Late,at=0:0,size=1280:1024 &"
)
for way in "${ways[@]}"; do
  lock=$(lock_window) || fail "no lock window before '$way'"
  request=${way//%L/$lock}
  request=${request//%V/$victim}
  step "$request"
  eval "$request"
  [[ $request == *'&' ]] && pids+=($!)
  sleep 0.2
  # The lock comes back at once; one round of these checks (a dozen X programs) alone can take
  # most of a second on a busy machine.
  wait_until lock_holds 3 || fail "the lock did not come back within 3 s after '$request'"
  alt_i_opens_login || fail "Alt+I did not open the login dialog after '$request'"
done
kill -0 "$tavrin_pid" || fail "Tavrin ended"

step "nothing but the lock shows while locked"
sleep 0.5
lock=$(lock_window)
read -r x y w h < <(xwininfo -id "$lock" |
  awk '/Absolute upper-left [XY]/ {v = v $4 " "} /Width:|Height:/ {v = v $2 " "} END {print v}')
read -r left right top bottom < <(xprop -id "$lock" _NET_FRAME_EXTENTS | grep -o '[0-9]*' | xargs)
import -window root "$work/locked.png"
colours=$(convert "$work/locked.png" -fill "$backdrop_colour" \
  -draw "rectangle $((x - left)),$((y - top)) $((x + w + right - 1)),$((y + h + bottom - 1))" \
  -format %k info:)
[ "$colours" = 1 ] || { cp "$work/locked.png" /tmp/tavrin-locked.png; fail "more than the lock shows (/tmp/tavrin-locked.png)"; }

step "the login dialog's controls are used with the mouse"
xdotool key alt+i
wait_until "visible '^Tavrin Login\$'" 3 || fail "no login dialog"
dialog=$(xdotool search --onlyvisible --name '^Tavrin Login$' | head -n1)
click_at() { xdotool mousemove --window "$dialog" "$1" "$2" click 1; sleep 0.2; }
click_at 175 20   # Username
xdotool type --delay 20 pupil
click_at 175 50   # Password
xdotool type --delay 20 pupil
click_at 300 21   # Login
wait_until "visible 'Username: pupil'" 5 || fail "the mouse could not log in"

main_normal() {
  local w
  w=$(window_with_role tavrin-main) || return 1
  xwininfo -id "$w" | grep -q 'Map State: IsViewable' &&
    xprop -id "$w" WM_STATE | grep -q 'window state: Normal'
}
step "ten logouts and logins with F4 and a restore from outside in between"
for cycle in $(seq 10); do
  wait_until main_normal 5 || fail "cycle $cycle: the main window is not shown normal after the login"
  main=$(window_with_role tavrin-main)
  xdotool windowactivate --sync "$main" 2>/dev/null || true
  xdotool key F4
  wait_until "xprop -id $main WM_STATE | grep -q 'window state: Iconic'" 3 || fail "cycle $cycle: F4 did not minimise"
  xdotool windowactivate "$main" 2>/dev/null || true
  wait_until "xprop -id $main WM_STATE | grep -q 'window state: Normal'" 3 || fail "cycle $cycle: no restore"
  xdotool windowactivate --sync "$main" 2>/dev/null || true
  xdotool key F12
  wait_until lock_window 3 || fail "cycle $cycle: F12 did not lock"
  log_in pupil pupil
done
wait_until main_normal 5 || fail "the main window is not normal after the last login"
echo "tavrin lock holds e2e: every way out closed"
