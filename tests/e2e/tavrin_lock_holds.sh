#!/usr/bin/env bash
# The real Tavrin on a private desktop (run by tests/x11/with_x_session.sh), attacked the way a
# child with a terminal would from a program of the same desktop: a second client holding the
# grabs when the lock comes up, then one way out per row (X requests, scripts that fight the
# lock, a second input master, the window manager killed). After each the lock is back at once
# (checked within 3 s): viewable, in its place, above every other program's window (the root's
# own stacking), with the focus and both grabs, no key reached another program's window, and
# Alt+I opens the login dialog. While locked nothing but the lock shows; the login dialog works
# with the mouse; a grab held through a logout is broken; logout and login with F4 and a restore
# from outside always end with the main window normal.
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
  cp "$work/tavrin.out" /tmp/lockholds-tavrin.out 2>/dev/null; rm -rf "$work"
}
trap cleanup EXIT
private_runtime_dir "$work"
programs_beside "$work" "$tavrin"
seed_program_folder "$folder" "$tavrinctl"
backdrop_colour='#1C2733'
step() { echo "-- [${SECONDS}s] $*"; }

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

# Nothing of another program shown above the lock's lowest window in the root's stacking
# (override-redirect windows included), the focus on a window of Tavrin, both grabs held.
lock_holds() {
  local w
  w=$(lock_window) || return 1
  xwininfo -id "$w" | grep -q 'Map State: IsViewable' &&
    [ "$(xwininfo -id "$w" | awk '/Absolute upper-left [XY]/ {printf "%s ", $4}')" = "$home" ] &&
    "$grabprobe" above "$w" && "$grabprobe" focus "$w" && "$grabprobe" check
}
no_key_leaked() { ! grep -q '^key ' "$work/victim.log"; }
alt_i_opens_login() {
  xdotool key alt+i
  wait_until "visible '^Tavrin Login\$'" 3 || return 1
  xdotool key Escape
  wait_until "! visible '^Tavrin Login\$'" 3
}

# One way out per row; %L is the lock window, %B a backdrop, %V another program's window. The
# full-screen program is an xterm under a name the window closers do not know (they would close
# an xterm). The typist types into whatever has the focus while the lock is unmapped 50 times a
# second; the rival master pair types through its own XTEST keyboard into the victim.
cp "$(command -v xterm)" "$work/fullscreen-app"
ways=(
  "xdotool windowunmap \$(xwininfo -children -id %L | awk '/Parent window id/ {print \$4}')"
  "xdotool windowunmap %B"
  "xdotool windowreparent %L %V"
  "'$grabprobe' shape %L && '$grabprobe' shape %B"
  "xdotool windowsize %B 1 1 && xdotool windowmove %B 1279 1023"
  "'$grabprobe' steal %L 1500"
  "'$grabprobe' cover 3000 &"
  "'$grabprobe' unmap-loop %L 50 2000 & loop=\$!; xdotool type --delay 10 'the typist types on'; wait \$loop"
  "'$grabprobe' rival-master %V 20; xinput remove-master 'Rival pointer' 2>/dev/null || true"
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
  backdrop=$(window_with_role tavrin-backdrop) || fail "no backdrop before '$way'"
  request=${way//%L/$lock}
  request=${request//%B/$backdrop}
  request=${request//%V/$victim}
  step "$request"
  eval "$request"
  [[ $request == *'&' ]] && pids+=($!)
  sleep 0.2
  # The lock comes back at once; one round of these checks (a dozen X programs) alone can take
  # most of a second on a busy machine.
  wait_until lock_holds 3 || fail "the lock did not come back within 3 s after '$request'"
  no_key_leaked || fail "a key reached the victim after '$request': $(grep '^key ' "$work/victim.log" | head -3)"
  alt_i_opens_login || fail "Alt+I did not open the login dialog after '$request'"
done
kill -0 "$tavrin_pid" || fail "Tavrin ended"

step "the window manager killed while locked: a window mapped after it stays below the lock"
pkill -x openbox || fail "no window manager to kill"
"$testclient" --log "$work/unmanaged.log" --window "title=Unmanaged,at=0:0,size=1280:1024" &
pids+=($!)
wait_until "grep -q ready '$work/unmanaged.log'" || fail "the unmanaged client did not start"
sleep 0.3
wait_until lock_holds 3 || fail "the lock did not hold without a window manager"
openbox >/dev/null 2>&1 &
pids+=($!)
wait_until "wmctrl -m" 5 || fail "the window manager did not come back"
wait_until lock_holds 3 || fail "the lock did not hold after the window manager came back"

step "nothing but the lock shows while locked"
xdotool windowmap "$victim"  # mapped again below the lock, as a child would to see it
sleep 0.5
lock=$(lock_window)
read -r x y w h < <(xwininfo -id "$lock" |
  awk '/Absolute upper-left [XY]/ {v = v $4 " "} /Width:|Height:/ {v = v $2 " "} END {print v}')
import -window root "$work/locked.png"
colours=$(convert "$work/locked.png" -fill "$backdrop_colour" \
  -draw "rectangle $x,$y $((x + w - 1)),$((y + h - 1))" -format %k info:)
[ "$colours" = 1 ] || { cp "$work/locked.png" /tmp/tavrin-locked.png; fail "more than the lock shows (/tmp/tavrin-locked.png)"; }

step "the login dialog's controls are used with the mouse"
xdotool key alt+i
wait_until "visible '^Tavrin Login\$'" 3 || fail "no login dialog"
dialog=$(xdotool search --onlyvisible --name '^Tavrin Login$' | head -n1)
click_at() { xdotool mousemove --window "$dialog" "$1" "$2" click 1; sleep 0.2; }
caption=22       # drawn inside the dialog, above its controls
click_at 175 $((20 + caption))   # Username
xdotool type --delay 20 pupil
click_at 175 $((50 + caption))   # Password
xdotool type --delay 20 pupil
click_at 300 $((21 + caption))   # Login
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

step "a grab held through a logout is broken: the lock holds within 4 s of coming up"
# The pointer only, so that F12 still reaches Tavrin.
"$grabprobe" hold 60000 pointer >"$work/holder.out" &
holder=$!
pids+=($holder)
wait_until "grep -q held '$work/holder.out'" 5 || fail "the holder could not grab during the session"
xdotool key F12
wait_until lock_window 5 || fail "F12 did not lock"
# Its connection ended, or (holding nothing but the grab, which the server cannot be asked to
# end) its process.
holder_gone() {
  grep -q lost "$work/holder.out" || ps -o stat= -p "$holder" | grep -q '^Z' ||
    ! kill -0 "$holder" 2>/dev/null
}
wait_until holder_gone 4 || fail "the holder was not ended within 4 s"
wait_until lock_holds 2 || fail "the lock did not take the grabs after the holder was gone"
grep -q "kept the keyboard or the pointer from the lock" "$work/tavrin.out" || fail "Tavrin did not say why"
echo "tavrin lock holds e2e: every way out closed"
