#!/usr/bin/env bash
# The installed mode end to end, as root on a private desktop (tests/x11/with_x_session.sh): the
# programs in a root-owned folder with the installed-mode marker, a private system bus on the
# standard socket and the state folder at its installed place (both on tmpfs in a mount
# namespace of the test's own, so the machine's are never touched), tavrind serving it, and the
# real Tavrin run as a second account with an environment that points at files and a bus of its
# own. Tavrin must ignore them: a user planted there cannot log in, the service's user can; the
# charges reach the service; the account cannot read the state folder or use tavrinctl; a logout
# is logged by the service.
# Usage: tavrin_installed.sh TAVRIN TAVRINCTL TAVRIND DBUS_POLICY
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ "$(id -u)" = 0 ] || { echo "FAIL: this test runs as root"; exit 1; }
if [ -z "${TAVRIN_IN_NAMESPACE:-}" ]; then
  created=()
  for d in /run/dbus /var/lib/tavrin; do
    [ -d "$d" ] || { mkdir -p "$d"; created+=("$d"); }
  done
  status=0
  TAVRIN_IN_NAMESPACE=1 unshare --mount --propagation private "$0" "$@" || status=$?
  for d in "${created[@]}"; do rmdir "$d" 2>/dev/null || true; done
  exit "$status"
fi

tavrin=$1 tavrinctl=$2 tavrind=$3 policy=$4
source "$here/lib/tavrin.sh"
source "$here/lib/system_bus.sh"
source "$here/lib/seed.sh"
account=tavrin-test
mount -t tmpfs -o mode=0755 tmpfs /run/dbus
mount -t tmpfs -o mode=0700 tmpfs /var/lib/tavrin
work=$(mktemp -d /tmp/tavrin-installed-XXXXXX)
chmod 755 "$work"
FOLDER=/var/lib/tavrin
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  pkill -KILL -u "$account" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
id "$account" >/dev/null 2>&1 ||
  useradd --system --no-create-home --shell /usr/sbin/nologin "$account"

step "the programs, installed: root's, with the marker"
programs=$work/programs
mkdir -m 755 "$programs"
cp "$tavrin" "$tavrinctl" "$tavrind" "$(dirname "$tavrin")/license.txt" "$programs/"
touch "$programs/installed-mode"
unset DBUS_SYSTEM_BUS_ADDRESS TAVRIN_PROGRAM_FOLDER

step "a private system bus on the standard socket, and tavrind"
start_system_bus "$work" "<include>$policy</include>"
"$programs/tavrind" --state /var/lib/tavrin 2>"$work/tavrind.log" &
pids+=($!)
wait_until "grep -q 'tavrind: ready' '$work/tavrind.log'" 10 || { cat "$work/tavrind.log"; fail "tavrind did not start"; }

step "root's tavrinctl seeds the state through the service"
ctl() { "$programs/tavrinctl" "$@"; }
ctl init >/dev/null
echo tavrin | ctl users add admin --level Admin >/dev/null
echo pupil | ctl users add pupil --level User >/dev/null
ctl limits set 2 120 120 120 120 120 120 120
{ printf '\x00\x00\xff\xff'; head -c 1496 /dev/zero; } >/var/lib/tavrin/so.dll

step "the desktop account cannot read the state nor use tavrinctl"
runuser -u "$account" -- ls /var/lib/tavrin >/dev/null 2>&1 && fail "the state folder could be listed"
runuser -u "$account" -- cat /var/lib/tavrin/users.dat >/dev/null 2>&1 && fail "users.dat could be read"
out=$(runuser -u "$account" -- "$programs/tavrinctl" users list 2>&1) && fail "tavrinctl ran for the account"
grep -q "run this as root" <<<"$out" || fail "tavrinctl's refusal does not say why: $out"

step "Tavrin as the account, its environment pointing at a folder and a bus of its own"
decoy=$work/decoy
seed_program_folder "$decoy" "$tavrinctl"
echo planted | "$tavrinctl" --program-folder "$decoy" users add intruder --level Admin >/dev/null
chown -R "$account" "$decoy"
mkdir -m 700 "$work/home" "$work/runtime"
chown "$account" "$work/home" "$work/runtime"
xhost "+SI:localuser:$account" >/dev/null 2>&1 || true
runuser -u "$account" -- env -i DISPLAY="$DISPLAY" HOME="$work/home" \
  XDG_RUNTIME_DIR="$work/runtime" TAVRIN_PROGRAM_FOLDER="$decoy" \
  DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/decoy-bus" "$programs/Tavrin" >"$work/tavrin.out" 2>&1 &
pids+=($!)
wait_until lock_window 20 || { cat "$work/tavrin.out"; fail "no lock window"; }

step "the planted user cannot log in; the service's user can"
log_in intruder planted
sleep 1.5
lock_window >/dev/null || fail "the planted user was let in"
log_in pupil pupil
wait_until '! lock_window' 10 || fail "pupil was not let in"

step "charges reach the service"
wait_until '[ "$(ctl usage get 2)" != "0" ]' 40 || fail "no charge reached the service"
used=$(ctl usage get 2)

step "a logout, logged by the service"
main=$(window_with_role tavrin-main) || fail "no main window"
xdotool windowactivate --sync "$main" key F12
wait_until lock_window 10 || fail "F12 did not lock"
wait_until "grep -q '\"pupil\",\"User\",\"User Logout\"' /var/lib/tavrin/ul.dll" 10 ||
  fail "no User Logout in the service's usage log"
[ ! -e "$decoy/ul.dll" ] || ! grep -q pupil "$decoy/ul.dll" || fail "Tavrin wrote the planted folder"
echo "tavrin installed e2e: planted folder and bus ignored, $used minutes charged through the service, logout logged"
