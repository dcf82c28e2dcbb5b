#!/usr/bin/env bash
# The sandbox of the shipped tavrind unit as systemd rates it (0 = fully sandboxed, 10 = none).
# Usage: unit_exposure.sh    Prints "FIGURE unit_exposure <x>".
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
level=$(systemd-analyze security --offline=true "$root/service/systemd/tavrind.service" 2>/dev/null |
  sed -n 's/.*Overall exposure level for tavrind.service: \([0-9.]*\).*/\1/p')
[ -n "$level" ] || { echo "unit_exposure: systemd-analyze gave no level" >&2; exit 1; }
echo "FIGURE unit_exposure $level"
