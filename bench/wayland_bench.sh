#!/usr/bin/env bash
# The real Tavrin on a real compositor that offers the session lock (Debian 13's sway, headless,
# in the root made by scripts/wayland-root.sh), as the desktop's account: the milliseconds from
# Tavrin started to the compositor reporting the session locked (median of 5, each on a fresh
# sway), and the wake-ups per second and idle CPU while locked (30 s).
# Usage (as root): wayland_bench.sh BUILD_DIR    Prints "FIGURE <name> <value>" lines.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
source "$root/tests/e2e/lib/seed.sh"
source "$root/tests/e2e/lib/sway.sh"
source "$root/tests/e2e/lib/tavrin.sh"
account=tavrin-test
test_account
wayland_root=$build/wayland-root
flock "$wayland_root.lock" "$root/scripts/wayland-root.sh" "$wayland_root"
SWAY_ROOT=$wayland_root
work=$(mktemp -d /tmp/tavrin-wayland-bench-XXXXXX)
chmod 755 "$work"
pid=""
trap 'kill -9 $pid 2>/dev/null; sway_stop; rm -rf "$work"' EXIT
seed_program_folder "$work/program" "$build/apps/tavrinctl/tavrinctl" >/dev/null
mkdir "$work/home"
chown -R "$account:" "$work/program" "$work/home"

start_tavrin() {
  setpriv --reuid="$account" --regid="$account" --clear-groups \
    env HOME="$work/home" TAVRIN_PROGRAM_FOLDER="$work/program" $(sway_env) \
    "$build/apps/Tavrin" >>"$work/tavrin.out" 2>&1 &
  pid=$!
}
locked() { grep -q 'the compositor has locked the session' "$work/tavrin.out"; }

times=()
for _ in 1 2 3 4 5; do
  sway_start_in_root "$wayland_root" "$work" "$account"
  : >"$work/tavrin.out"
  start=$(date +%s%N)
  start_tavrin
  until locked; do
    kill -0 "$pid" 2>/dev/null || { echo "Tavrin ended: $(cat "$work/tavrin.out")"; exit 1; }
    sleep 0.002
  done
  times+=($((($(date +%s%N) - start) / 1000000)))
  if [ ${#times[@]} -lt 5 ]; then
    kill -9 "$pid"
    wait "$pid" 2>/dev/null || true
    sway_stop
  fi
done
median=$(printf '%s\n' "${times[@]}" | sort -n | sed -n 3p)

sleep 2
seconds=30
hz=$(getconf CLK_TCK)
cpu_ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
switches() { cat /proc/$pid/task/*/status | awk '/ctxt_switches/ {s += $2} END {print s}'; }
c0=$(cpu_ticks) w0=$(switches)
sleep "$seconds"
c1=$(cpu_ticks) w1=$(switches)
echo "lock times (ms): ${times[*]}"
echo "FIGURE wayland_lock_ms $median"
echo "FIGURE wayland_idle_wakeups_per_s $(awk -v d=$((w1 - w0)) -v s=$seconds 'BEGIN {printf "%.2f", d / s}')"
echo "FIGURE wayland_idle_cpu_percent $(awk -v d=$((c1 - c0)) -v hz="$hz" -v s=$seconds 'BEGIN {printf "%.2f", 100 * d / hz / s}')"
