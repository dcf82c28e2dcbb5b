#!/usr/bin/env bash
# For comparison with session_bench.sh: two lean screen lockers, i3lock and xsecurelock, locked
# for 30 s on a private Xvfb + Openbox of their own, measured the same way (every thread of the
# locker's processes).
# Usage: lockers_bench.sh    Prints "FIGURE <locker>_<name> <value>" lines.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/tests/x11/lib/xsession.sh"
source "$root/bench/lib/idle.sh"
for tool in i3lock xsecurelock; do
  command -v "$tool" >/dev/null || { echo "lockers_bench: $tool is missing (scripts/setup.sh)"; exit 1; }
done
work=$(mktemp -d /tmp/tavrin-lockers-XXXXXX)
trap '[ -z "${pid:-}" ] || kill "$pid" 2>/dev/null || true; xsession_stop; rm -rf "$work"' EXIT
xsession_start "$work/x"
seconds=30

# The locker's processes: itself and all it started (xsecurelock's saver and its helpers).
family() {
  local child
  echo "$1"
  for child in $(pgrep -P "$1" || true); do family "$child"; done
}
report() {  # report NAME PID
  sleep 3
  local cpu wake rss
  # shellcheck disable=SC2046
  read -r cpu wake rss < <(idle_measure "$seconds" $(family "$2"))
  echo "FIGURE $1_idle_cpu_percent_locked $cpu"
  echo "FIGURE $1_wakeups_per_s_locked $wake"
  echo "FIGURE $1_rss_mb $rss"
  kill "$2" 2>/dev/null || true
  wait "$2" 2>/dev/null || true
}

i3lock --nofork --color=000000 &
pid=$!
report i3lock "$pid"
XSECURELOCK_SAVER=saver_blank xsecurelock &
pid=$!
report xsecurelock "$pid"
