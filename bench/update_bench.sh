#!/usr/bin/env bash
# Update figures: a 50 MB file downloaded from a local site by the program's downloader and by
# the curl command (median of 5 each), and a 50 MB package verified.
# Usage: bash bench/update_bench.sh BUILD_DIR   (e.g. build-release)
set -euo pipefail
build=${1:?usage: update_bench.sh BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/tavrin-update-bench-XXXXXX)
trap 'kill ${server:-} 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/site" "$work/from"
head -c 50000000 /dev/urandom >"$work/site/big"
# Three programs of about 16.7 MB each, carrying a version.
for p in Tavrin tvsvc Patchwell; do
  { head -c 16666000 /dev/urandom; printf '\x7fTAVRIN-FILE-VERSION=1.0.0.0\n'; } >"$work/from/$p"
done
ctl=$build/apps/tavrinctl/tavrinctl
key=$("$ctl" update keygen --secret-key "$work/secret.key")
"$ctl" update package --secret-key "$work/secret.key" --from "$work/from" --out "$work/pkg" >/dev/null
port=$((20000 + RANDOM % 20000))
python3 "$here/../tests/e2e/lib/site_server.py" "$work/site" "$port" >/dev/null 2>&1 &
server=$!
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$port/big" && break; sleep 0.1; done
rates=()
for _ in 1 2 3 4 5; do
  rates+=("$(curl -s -o "$work/curl.out" -w '%{speed_download}' "http://127.0.0.1:$port/big")")
done
printf 'FIGURE curl_cli_download_MBps %.1f\n' \
  "$(printf '%s\n' "${rates[@]}" | sort -g | sed -n 3p | awk '{print $1 / 1e6}')"
"$build/bench/update_bench" "http://127.0.0.1:$port/big" "$work/ours.out" "$work/pkg/tavrin/tv.upd" "$key"
