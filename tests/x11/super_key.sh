#!/usr/bin/env bash
# The Windows-key files against a real X server (run by with_x_session.sh): the window manager's
# Super+D (show the desktop) works; after the disable file is opened and answered OK it does
# not, and the key is in no modifier; after the enable file and an OK it works again with its
# modifiers as before. A Cancel changes nothing.
# Usage: super_key.sh TAVRIN KEYPROBE
set -euo pipefail
tavrin=$1 keyprobe=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../e2e/lib/tavrin.sh"
work=$(mktemp -d /tmp/tavrin-superkey-XXXXXX)
trap 'stop_programs; rm -rf "$work"' EXIT
private_runtime_dir "$work"
programs_beside "$work" "$tavrin"

super=$("$keyprobe" code ffeb) || fail "no Super_L key in the keymap"
d=$("$keyprobe" code 64)
mods=$("$keyprobe" mods "$super")
[ "$mods" != 0 ] || fail "Super_L is in no modifier to begin with"
showing() { xprop -root _NET_SHOWING_DESKTOP | grep -q '= 1'; }
super_d() { "$keyprobe" press "$super" "$d"; }
# The window manager takes up a changed keymap when it gets to it (it grabs its keys again): a
# press that comes before is lost, so it is pressed again, once a second, until the desktop shows.
super_d_shows_desktop() {
  local try
  for try in 1 2 3 4 5; do
    showing && return 0
    super_d
    wait_until showing 1 && return 0
  done
  return 1
}
# Opens FILE and answers the question with KEY (Return: OK, Escape: Cancel).
open_and_answer() {
  "$programs/$1" &
  local opened=$!
  wait_until "visible '^Tavrin\$'" 15 || fail "$1 asked nothing"
  xdotool windowactivate --sync "$(xdotool search --onlyvisible --name '^Tavrin$' | head -n1)"
  xdotool key "$2"
  wait "$opened" || true
}

echo "-- Super+D reaches the window manager"
super_d
wait_until showing 3 || fail "Super+D did not show the desktop"
super_d
wait_until '! showing' 3 || fail "Super+D did not end showing the desktop"

echo "-- the disable file answered Cancel changes nothing"
open_and_answer disable_winlogo_key.reg Escape
[ "$("$keyprobe" code ffeb)" = "$super" ] || fail "a Cancel switched the key off"

echo "-- the disable file answered OK: the key is off"
open_and_answer disable_winlogo_key.reg Return
"$keyprobe" code ffeb >/dev/null && fail "Super_L is still in the keymap"
[ "$("$keyprobe" mods "$super")" = 0 ] || fail "the Super key still counts as a modifier"
super_d
sleep 1
showing && fail "Super+D still reached the window manager"

echo "-- the enable file answered OK: the key is back as it was"
open_and_answer enable_winlogo_key.reg Return
[ "$("$keyprobe" code ffeb)" = "$super" ] || fail "Super_L did not come back to its key"
[ "$("$keyprobe" mods "$super")" = "$mods" ] || fail "the modifiers of the Super key changed"
super_d_shows_desktop || fail "Super+D did not work again"
echo "super key: off and on again through the two files, a No changes nothing"
