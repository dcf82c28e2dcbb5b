#!/usr/bin/env bash
# The store service's costs: tavrind on a private bus, then service_bench (see its header).
# Usage: service_bench.sh BUILD_DIR    Prints "FIGURE <name> <value>" lines.
set -euo pipefail
build=$1
work=$(mktemp -d /tmp/tavrin-bench-XXXXXX)
bus_pid=
service_pid=
cleanup() {
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null
  [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
mkdir "$work/state" "$work/files"
for f in users.dat count.dat tl.dat sch.dat ac.dat et.dat at.dat; do
  : >"$work/state/$f"
  : >"$work/files/$f"
done
{ read -r address; read -r bus_pid; } < <(dbus-daemon --session --fork --print-address=1 --print-pid=1)
"$build/apps/tavrind" --state "$work/state" --bus "$address" 2>"$work/tavrind.log" &
service_pid=$!
for _ in $(seq 100); do grep -q ready "$work/tavrind.log" && break; sleep 0.05; done
"$build/bench/service_bench" --bus "$address" --state "$work/state" --files "$work/files"
