#!/usr/bin/env bash
# The real Tavrin's lock on a private Xvfb + Openbox against the two strongest attacks of a
# program of the same desktop:
# - keys leaked: the lock unmapped 50 times a second while a typist types 200 keys and the
#   attacker gives another program's window the focus 20 times a second; the keys that window
#   received.
# - grab theft: from a rival's grab to the lock holding the keyboard and pointer again (the
#   median of 5, of 3 for the master pairs): a rival that unmaps the lock and grabs in the same
#   moment, a rival that holds the pointer through a logout (timed from the lock's appearance,
#   when the lock first wants the devices), and a rival master pair made and grabbed before the
#   lock looks.
# Usage: lock_attack_bench.sh BUILD_DIR    Prints "FIGURE <name> <value>" lines.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1
grabprobe=$build/grabprobe
source "$root/tests/x11/lib/xsession.sh"
source "$root/tests/e2e/lib/seed.sh"
source "$root/tests/e2e/lib/tavrin.sh"
work=$(mktemp -d /tmp/tavrin-attack-bench-XXXXXX)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; xsession_stop; rm -rf "$work"' EXIT
private_runtime_dir "$work"
xsession_start "$work/x"
seed_program_folder "$work/program" "$build/apps/tavrinctl/tavrinctl"
TAVRIN_PROGRAM_FOLDER=$work/program "$build/apps/Tavrin" >"$work/tavrin.log" 2>&1 &
pids+=($!)
"$build/tests/testclient" --log "$work/victim.log" --window "title=Victim,at=20:20,size=600:400" &
pids+=($!)
wait_until "grep -q ready '$work/victim.log'" || { echo "the victim did not start"; exit 1; }
victim=$(xdotool search --name '^Victim$' | head -n1)
wait_until lock_window 15 || { echo "no lock window"; exit 1; }
sleep 1
now_ms() { echo $(($(date +%s%N) / 1000000)); }
# Runs the condition until it holds, for at most 20 s.
within() {
  local end=$(($(now_ms) + 20000))
  until eval "$1"; do
    [ "$(now_ms)" -lt "$end" ] || { echo "gave up waiting for: $1" >&2; exit 1; }
    sleep 0.005
  done
}
holds() { "$grabprobe" check && "$grabprobe" above "$(lock_window)"; }
median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

# --- keys leaked under the 50 Hz unmap loop
"$grabprobe" unmap-loop "$(lock_window)" 50 6000 &
loop=$!
(for _ in $(seq 120); do xdotool windowfocus "$victim" 2>/dev/null || true; sleep 0.05; done) &
thief=$!
text=$(head -c 200 /dev/zero | tr '\0' 'k')
xdotool type --delay 20 "$text"
wait "$loop" "$thief" 2>/dev/null || true
sleep 0.5
leaked=$(grep -c '^key ' "$work/victim.log" || true)
wait_until holds 5 || { echo "the lock did not hold after the unmap loop"; exit 1; }

# --- grab theft: unmap and grab in the same moment
steal_once() {
  local start
  start=$(now_ms)
  "$grabprobe" steal "$(lock_window)" 3000 >"$work/steal.out" &
  local rival=$!
  within 'grep -q . "$work/steal.out" 2>/dev/null && holds'
  echo $(($(now_ms) - start))
  kill "$rival" 2>/dev/null || true
  wait "$rival" 2>/dev/null || true
}
steal=$(for _ in $(seq 5); do steal_once; sleep 0.5; done | median)
grep -q stolen "$work/steal.out" && echo "note: the rival's grab succeeded at least once"

# --- grab theft: the pointer held through a logout
holder_once() {
  log_in pupil pupil
  wait_until "visible 'Username: pupil'" 10 || { echo "pupil was not logged in" >&2; return 1; }
  "$grabprobe" hold 60000 pointer >"$work/holder.out" &
  local holder=$!
  wait_until "grep -q held '$work/holder.out'" 5 || return 1
  xdotool key F12
  local start
  within "lock_window >/dev/null"
  start=$(now_ms)
  within 'holds && { grep -q lost "$work/holder.out" || ! kill -0 "$holder" 2>/dev/null ||
    ps -o stat= -p "$holder" | grep -q "^Z"; }'
  echo $(($(now_ms) - start))
  kill "$holder" 2>/dev/null || true
  wait "$holder" 2>/dev/null || true
}
holder=$(for _ in $(seq 5); do holder_once; sleep 1; done | median)

# --- grab theft: a master pair made and grabbed before the lock looks (last: a third pair
# within seconds is a fight, which fails closed)
master_once() {
  local start
  start=$(now_ms)
  "$grabprobe" rival-master "$victim" 0 >/dev/null 2>&1 || true
  within "holds && ! xinput list --name-only | grep -q '^Rival'"
  echo $(($(now_ms) - start))
}
master=$(for _ in $(seq 3); do master_once; sleep 0.5; done | median)
xinput remove-master 'Rival pointer' 2>/dev/null || true

worst=$(printf '%s\n' "$steal" "$master" "$holder" | sort -n | tail -n1)
echo "FIGURE keys_leaked_50hz_unmap $leaked"
echo "FIGURE grab_theft_unmap_and_grab_ms $steal"
echo "FIGURE grab_theft_rival_master_ms $master"
echo "FIGURE grab_theft_held_through_logout_ms $holder"
echo "FIGURE grab_theft_recovery_ms $worst"
