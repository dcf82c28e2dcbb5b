#!/usr/bin/env bash
# The store benchmark: per-call figures and local throughput, then the charging throughput on a
# folder mounted through sshfs over loopback. Usage: run_store_bench.sh STORE_BENCH
set -euo pipefail
store_bench=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../tests/e2e/lib/sshfs.sh"
work=$(mktemp -d /tmp/tavrin-bench-sshfs-XXXXXX)
trap 'sshfs_stop; rm -rf "$work"' EXIT

"$store_bench"
sshfs_start "$work/ssh"
mkdir -p "$work/shared"
sshfs_mount "$work/shared" "$work/mnt"
"$store_bench" --throughput "$work/mnt" sshfs
