#!/usr/bin/env bash
# Starts Tavrin safely for someone trying it, never on the person's own desktop:
#  - with a display: inside a nested X server window (Xephyr) running Openbox;
#  - without one: on a private Xvfb, and a screenshot of the lock screen is written;
#  - `wayland`: on the Wayland compositor that WAYLAND_DISPLAY names, which should be a nested
#    one (e.g. `WLR_BACKENDS=wayland sway` started inside your desktop): Tavrin locks it.
# The program folder is fresh, with an administrator "admin" (password "tavrin") and a user
# "pupil" (password "pupil").  Usage: try-tavrin.sh BUILD_DIR [wayland]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1
tavrin=$build/apps/Tavrin
tavrinctl=$build/apps/tavrinctl/tavrinctl
source "$root/tests/x11/lib/xsession.sh"
source "$root/tests/e2e/lib/seed.sh"
source "$root/tests/e2e/lib/tavrin.sh"
folder=$(mktemp -d /tmp/tavrin-try-XXXXXX)
seed_program_folder "$folder/program" "$tavrinctl"
[ -n "${XDG_RUNTIME_DIR:-}" ] || private_runtime_dir "$folder"

hint() {
  cat <<HINT
Tavrin runs with the program folder $folder/program
  Log in: the lock window's menu "Log In" (Alt+I); administrator admin / tavrin, user pupil / pupil
  (120 minutes a day).
  F12 logs out; an administrator leaves with "Exit" (Alt+X).
HINT
}

if [ "${2:-}" = wayland ]; then
  [ -n "${WAYLAND_DISPLAY:-}" ] || { echo "try-tavrin: WAYLAND_DISPLAY names no compositor" >&2; exit 2; }
  hint
  echo "  It locks the compositor $WAYLAND_DISPLAY (where it offers the session lock); an"
  echo "  administrator's Exit ends it."
  TAVRIN_PROGRAM_FOLDER=$folder/program "$tavrin" || true
  exit 0
fi
# Tavrin locks a Wayland session it is started in: the nested X servers are no Wayland session.
unset WAYLAND_DISPLAY
export XDG_SESSION_TYPE=x11
if [ -n "${DISPLAY:-}" ] && command -v Xephyr >/dev/null; then
  nested=:$((20 + RANDOM % 50))
  Xephyr "$nested" -screen 1024x768 -no-host-grab -title "Tavrin (nested desktop)" >/dev/null 2>&1 &
  xephyr=$!
  trap 'kill $xephyr 2>/dev/null || true' EXIT
  sleep 1
  DISPLAY=$nested HOME=$folder openbox --sm-disable >/dev/null 2>&1 &
  sleep 0.5
  hint
  echo "  It runs in the window \"Tavrin (nested desktop)\"; close that window to stop."
  DISPLAY=$nested TAVRIN_PROGRAM_FOLDER=$folder/program "$tavrin" || true
else
  xsession_start "$folder/x"
  trap 'xsession_stop' EXIT
  TAVRIN_PROGRAM_FOLDER=$folder/program "$tavrin" >"$folder/tavrin.log" 2>&1 &
  pid=$!
  sleep 3
  import -window root "$folder/screenshot.png"
  hint
  echo "  No display here: Tavrin ran on a private X server. Screenshot of its lock screen:"
  echo "  $folder/screenshot.png"
  kill "$pid" 2>/dev/null || true
fi
