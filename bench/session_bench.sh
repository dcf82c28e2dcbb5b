#!/usr/bin/env bash
# The real Tavrin on a private Xvfb + Openbox: idle CPU and wake-ups while locked and during a
# session, the time from a logout to the lock window on screen, and the resident memory.
# The session runs with accrual, both checks and the cleanup on a folder of 1000 users' rows; its
# figures are given for a whole minute and for the time between two charges.
# Also the time from another program unmapping the lock to the lock viewable with both input
# grabs held again (median of 10).
# Usage: session_bench.sh BUILD_DIR    Prints "FIGURE <name> <value>" lines.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1
source "$root/tests/x11/lib/xsession.sh"
source "$root/tests/e2e/lib/seed.sh"
source "$root/tests/e2e/lib/tavrin.sh"
source "$root/bench/lib/idle.sh"
work=$(mktemp -d /tmp/tavrin-bench-XXXXXX)
trap '[ -z "${pid:-}" ] || kill "$pid" 2>/dev/null || true; xsession_stop; rm -rf "$work"' EXIT
private_runtime_dir "$work"
xsession_start "$work/x"
seed_program_folder "$work/program" "$build/apps/tavrinctl/tavrinctl"
# A folder of 1000 users, each with a schedule and limits, so the enforcement reads full tables.
ctl() { "$build/apps/tavrinctl/tavrinctl" --program-folder "$work/program" "$@"; }
for n in $(seq 3 1000); do
  echo pw | ctl users add "user$n" --level User >/dev/null
  ctl limits set "$n" 60 60 60 60 60 60 60
done
TAVRIN_PROGRAM_FOLDER=$work/program "$build/apps/Tavrin" >"$work/tavrin.log" 2>&1 &
pid=$!

# Polls every 5 ms for the lock window.
wait_lock() { for _ in $(seq 400); do lock_window >/dev/null && return 0; sleep 0.005; done; return 1; }

wait_lock || { echo "no lock window"; exit 1; }
# A whole minute after the start-up's first cleanup (the data's purge runs at the first minute
# and then every ten): the lock's safety tick, the watchdog's pings and a cleanup tick.
sleep 65
read -r cpu_locked wake_locked _ < <(idle_measure 60 "$pid")

# Milliseconds from `xdotool windowunmap` of the lock to the lock viewable with both grabs held.
relock_once() {
  local lock start
  lock=$(lock_window)
  start=$(date +%s%N)
  xdotool windowunmap "$lock"
  until xwininfo -id "$lock" 2>/dev/null | grep -q IsViewable && "$build/grabprobe" check; do :; done
  echo $(( ($(date +%s%N) - start) / 1000000 ))
}
relocks=()
for _ in $(seq 10); do
  relocks+=("$(relock_once)")
  sleep 0.5
done
relock=$(printf '%s\n' "${relocks[@]}" | sort -n | awk '{v[NR] = $1} END {print (v[5] + v[6]) / 2}')

log_in pupil pupil
wait_until "visible 'Username: pupil'" || { echo "pupil was not logged in"; exit 1; }
sleep 2
# A whole minute: two charges with their allowance checks, the schedule checks, a cleanup tick.
read -r cpu_session wake_session rss < <(idle_measure 60 "$pid")
# Between two charges: from 2 s after one to 3 s before the next.
charges=$(find "$work/program" -name ac.dat | head -n1)
before=$(stat -c %Y "$charges")
for _ in $(seq 400); do [ "$(stat -c %Y "$charges")" != "$before" ] && break; sleep 0.1; done
sleep 2
read -r cpu_between wake_between _ < <(idle_measure 25 "$pid")

main=$(xdotool search --onlyvisible --name 'Username: pupil' | head -n1)
xdotool windowactivate --sync "$main" 2>/dev/null || true
# The lock window's map is seen by a client waiting for it: no polling in the figure.
# Its output is kept on a descriptor of our own: bash closes the coprocess's when it ends.
coproc mapped { "$build/grabprobe" wait-map tavrin-lock 5000; }
exec {probe}<&"${mapped[0]}"
read -r ready <&"$probe"
[ "$ready" = ready ] || { echo "the probe did not start"; exit 1; }
start=$(date +%s%3N)
xdotool key F12
read -r shown <&"$probe" || { echo "F12 did not lock"; exit 1; }
latency=$((shown - start))

echo "FIGURE idle_cpu_percent_locked $cpu_locked"
echo "FIGURE idle_cpu_percent_session $cpu_session"
echo "FIGURE wakeups_per_s_locked $wake_locked"
echo "FIGURE wakeups_per_s_session $wake_session"
echo "FIGURE idle_cpu_percent_session_between_charges $cpu_between"
echo "FIGURE wakeups_per_s_session_between_charges $wake_between"
echo "FIGURE lock_latency_ms $latency"
echo "FIGURE relock_ms $relock"
echo "FIGURE rss_mb $rss"
