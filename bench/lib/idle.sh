# Sourced by the idle benchmarks: what a set of processes costs while nothing happens.
# idle_measure SECONDS PID...  prints "<CPU % of one core> <wake-ups per second> <resident MB>",
# summed over every thread of the processes (a wake-up is a context switch of one of them).
# A process or thread that ends meanwhile counts no more.
idle_cpu_ticks() {
  local p
  for p in "$@"; do awk '{print $14 + $15}' "/proc/$p/stat" 2>/dev/null || true; done |
    awk '{s += $1} END {print s + 0}'
}
idle_switches() {
  local p
  for p in "$@"; do cat /proc/"$p"/task/*/status 2>/dev/null || true; done |
    awk '/ctxt_switches/ {s += $2} END {print s + 0}'
}
idle_measure() {
  local seconds=$1 hz c0 w0 c1 w1
  shift
  hz=$(getconf CLK_TCK)
  c0=$(idle_cpu_ticks "$@"); w0=$(idle_switches "$@")
  sleep "$seconds"
  c1=$(idle_cpu_ticks "$@"); w1=$(idle_switches "$@")
  local p rss=0
  for p in "$@"; do rss=$((rss + $(awk '/VmRSS/ {print $2}' "/proc/$p/status" 2>/dev/null || echo 0))); done
  awk -v c=$((c1 - c0)) -v w=$((w1 - w0)) -v hz="$hz" -v s="$seconds" -v r="$rss" \
    'BEGIN {printf "%.3f %.1f %.1f\n", 100 * c / hz / s, w / s, r / 1024}'
}
