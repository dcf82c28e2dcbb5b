#!/usr/bin/env bash
# The guard's costs, as root. First tavrind guarding ten sessions on a private bus, with the
# stand-ins for logind and the system manager, each session's Tavrin a simulated client that
# says it is alive as Tavrin does: the service's processor time over a minute and its resident
# memory. Then the installed-mode test's real sessions: how long the lock takes to come back
# after kill -9 and after kill -STOP of the session's Tavrin.
# Usage: guard_bench.sh BUILD_DIR    (a test build with its package: ./dev test makes one)
# Prints "FIGURE tavrind_idle_cpu_percent <x>", "FIGURE tavrind_rss_mb <x>",
# "FIGURE guard_restart_ms <x>" and "FIGURE guard_stopped_recovery_ms <x>".
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
[ "$(id -u)" = 0 ] || { echo "guard_bench: run as root" >&2; exit 1; }
work=$(mktemp -d /tmp/tavrin-guard-bench-XXXXXX)
chmod 755 "$work"
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; pkill -u nobody -x tavrin-start || true; rm -rf "$work"' EXIT

mkdir -m 755 "$work/bin" && mkdir "$work/state"
cp "$build/apps/tavrind" "$work/bin/"
cp "$build/bench/guard_client" "$work/bin/tavrin-start"
address=unix:path=$work/bus
echo "$address" >"$work/bin/bus-address"
source "$root/tests/e2e/lib/system_bus.sh"
start_system_bus "$work" '<policy context="default">
    <allow own="*"/>
    <allow send_type="method_call"/>
  </policy>' "$address"
export DBUS_SYSTEM_BUS_ADDRESS=$address
"$build/tests/fake_login1" --log "$work/logind.log" & pids+=($!)
# The sessions' unit runs the simulated Tavrin in place of the launcher.
mkdir "$work/units"
printf '[Service]\nExecStart=%s --unit %%i\nUser=nobody\n' "$work/bin/tavrin-start" \
  >"$work/units/tavrin-session@.service"
"$build/tests/fake_login1" --log "$work/systemd.log" --systemd --units "$work/units" & pids+=($!)
sleep 0.5
"$work/bin/tavrind" --state "$work/state" --bus "$address" 2>"$work/tavrind.log" & service=$!
pids+=($service)
for i in $(seq 50); do grep -q "tavrind: ready" "$work/tavrind.log" && break; sleep 0.1; done
for i in $(seq 10); do
  busctl --system call org.freedesktop.login1 /org/freedesktop/login1 \
    org.freedesktop.login1.Manager AddSession susss "b$i" 65534 nobody ":$((90 + i))" x11
done
sleep 5  # every client started and heard
[ "$(grep -c "Tavrin started" "$work/tavrind.log")" = 10 ] ||
  { cat "$work/tavrind.log" >&2; echo "guard_bench: the ten sessions are not guarded" >&2; exit 1; }
ticks() { awk '{print $14 + $15}' "/proc/$service/stat"; }
seconds=60
before=$(ticks)
sleep "$seconds"
after=$(ticks)
grep -q "stopped answering\|disappeared" "$work/tavrind.log" &&
  { cat "$work/tavrind.log" >&2; echo "guard_bench: a client was replaced while measuring" >&2; exit 1; }
awk -v t=$((after - before)) -v hz="$(getconf CLK_TCK)" -v s=$seconds \
  'BEGIN {printf "FIGURE tavrind_idle_cpu_percent %.3f\n", t / hz / s * 100}'
awk '/^VmRSS:/ {printf "FIGURE tavrind_rss_mb %.1f\n", $2 / 1024}' "/proc/$service/status"

out=$("$root/tests/e2e/tavrin_guard.sh" "$build" "$build/tests/fake_login1" 2>&1) ||
  { echo "$out" >&2; exit 1; }
awk '/back after/ {n++; if (n == 1) print "FIGURE guard_restart_ms " $3;
                   if (n == 2) print "FIGURE guard_stopped_recovery_ms " $3}' <<<"$out"
