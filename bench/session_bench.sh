#!/usr/bin/env bash
# The real Tavrin on a private Xvfb + Openbox: idle CPU and wake-ups while locked and during a
# session, the time from a logout to the lock window on screen, and the resident memory.
# The session runs with accrual, both checks and the cleanup on a folder of 1000 users' rows.
# Also the time from another program unmapping the lock to the lock viewable with both input
# grabs held again (median of 10).
# Usage: session_bench.sh BUILD_DIR    Prints "FIGURE <name> <value>" lines.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1
source "$root/tests/x11/lib/xsession.sh"
source "$root/tests/e2e/lib/seed.sh"
source "$root/tests/e2e/lib/tavrin.sh"
work=$(mktemp -d /tmp/tavrin-bench-XXXXXX)
trap 'kill ${pid:-0} 2>/dev/null || true; xsession_stop; rm -rf "$work"' EXIT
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
hz=$(getconf CLK_TCK)
seconds=30

# Polls every 5 ms: the lock latency is measured with it.
wait_lock() { for _ in $(seq 400); do lock_window >/dev/null && return 0; sleep 0.005; done; return 1; }
cpu_ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
switches() { cat /proc/$pid/task/*/status | awk '/ctxt_switches/ {s += $2} END {print s}'; }
# Idle CPU (% of one core) and wake-ups per second over $seconds.
measure() {
  local c0 w0 c1 w1
  c0=$(cpu_ticks); w0=$(switches)
  sleep "$seconds"
  c1=$(cpu_ticks); w1=$(switches)
  echo "$(awk -v d=$((c1 - c0)) -v hz="$hz" -v s=$seconds 'BEGIN {printf "%.2f", 100 * d / hz / s}')" \
       "$(awk -v d=$((w1 - w0)) -v s=$seconds 'BEGIN {printf "%.1f", d / s}')"
}

wait_lock || { echo "no lock window"; exit 1; }
sleep 2
read -r cpu_locked wake_locked < <(measure)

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
seconds=60  # a whole cleanup period, with eight allowance checks and two charges
read -r cpu_session wake_session < <(measure)
rss=$(awk '/VmRSS/ {printf "%.1f", $2 / 1024}' "/proc/$pid/status")

main=$(xdotool search --onlyvisible --name 'Username: pupil' | head -n1)
xdotool windowactivate --sync "$main" 2>/dev/null || true
start=$(date +%s%N)
xdotool key F12
wait_lock || { echo "F12 did not lock"; exit 1; }
latency=$(( ($(date +%s%N) - start) / 1000000 ))

echo "FIGURE idle_cpu_percent_locked $cpu_locked"
echo "FIGURE idle_cpu_percent_session $cpu_session"
echo "FIGURE wakeups_per_s_locked $wake_locked"
echo "FIGURE wakeups_per_s_session $wake_session"
echo "FIGURE lock_latency_ms $latency"
echo "FIGURE relock_ms $relock"
echo "FIGURE rss_mb $rss"
