#!/usr/bin/env bash
# The watchdog tvsvc beside the real Tavrin on a private Xvfb + Openbox: the time from a SIGKILL
# of Tavrin to the new lock window on screen (median of 7), the time from a SIGSTOP of Tavrin to a
# new lock window (median of 3: the stopped one is found at tvsvc's next look and killed), and
# tvsvc's idle CPU, wake-ups and resident memory over 30 s while Tavrin runs (idle, tvsvc looks
# at Tavrin and pings it every 2 s: a wake-up for the look and one for the answer).
# Usage: watchdog_bench.sh BUILD_DIR    Prints "FIGURE <name> <value>" lines.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1
source "$root/tests/x11/lib/xsession.sh"
source "$root/tests/e2e/lib/seed.sh"
source "$root/tests/e2e/lib/tavrin.sh"
work=$(mktemp -d /tmp/tavrin-bench-XXXXXX)
trap 'stop_programs; xsession_stop; rm -rf "$work"' EXIT
private_runtime_dir "$work"
xsession_start "$work/x"
programs_beside "$work" "$build/apps/Tavrin"
seed_program_folder "$work/program" "$build/apps/tavrinctl/tavrinctl"
export TAVRIN_PROGRAM_FOLDER=$work/program
"$programs/tvsvc" >"$work/tvsvc.log" 2>&1 &
dog=$!
wait_until lock_window 15 || { echo "tvsvc did not start Tavrin"; exit 1; }
hz=$(getconf CLK_TCK)
seconds=30

sleep 2
c0=$(awk '{print $14 + $15}' "/proc/$dog/stat")
w0=$(awk '/ctxt_switches/ {s += $2} END {print s}' /proc/$dog/status)
sleep "$seconds"
c1=$(awk '{print $14 + $15}' "/proc/$dog/stat")
w1=$(awk '/ctxt_switches/ {s += $2} END {print s}' /proc/$dog/status)
rss=$(awk '/VmRSS/ {printf "%.1f", $2 / 1024}' "/proc/$dog/status")

# Milliseconds from SIGNAL to Tavrin to a new copy's lock window on screen (polled every 5 ms).
replaced_after() {
  local old start
  old=$(tavrin_pid)
  start=$(date +%s%N)
  kill "-$1" "$old"
  for _ in $(seq 4000); do
    local now
    now=$(tavrin_pid)
    if [ -n "$now" ] && [ "$now" != "$old" ] && lock_window >/dev/null; then
      echo $(( ($(date +%s%N) - start) / 1000000 ))
      return 0
    fi
    sleep 0.005
  done
  echo "Tavrin did not come back" >&2
  return 1
}
# Each new copy runs long enough to settle first: tvsvc backs off only from copies that end
# soon after their start, which is not what this figure is about.
settle() { sleep 8; }
# The median of N replacements after signal SIGNAL (N odd).
median_after() {
  local times=() _
  for _ in $(seq "$1"); do
    times+=("$(replaced_after "$2")")
    settle
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n "$((($1 + 1) / 2))p"
}
restart=$(median_after 7 KILL)
stop=$(median_after 3 STOP)

echo "FIGURE watchdog_restart_ms $restart"
echo "FIGURE watchdog_stop_replace_ms $stop"
echo "FIGURE watchdog_idle_cpu_percent $(awk -v d=$((c1 - c0)) -v hz="$hz" -v s=$seconds 'BEGIN {printf "%.3f", 100 * d / hz / s}')"
echo "FIGURE watchdog_wakeups_per_s $(awk -v d=$((w1 - w0)) -v s=$seconds 'BEGIN {printf "%.2f", d / s}')"
echo "FIGURE watchdog_rss_mb $rss"
