#!/usr/bin/env bash
# Two workstations share one data folder over sshfs (two mounts through an sshd on loopback).
# Four processes, two on each, charge time to one user at once: every charge must count.
# Usage: sshfs_charging.sh TAVRINCTL
set -euo pipefail
tavrinctl=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/sshfs.sh"
work=$(mktemp -d /tmp/tavrin-sshfs-XXXXXX)
trap 'sshfs_stop; rm -rf "$work"' EXIT

sshfs_start "$work/ssh"
mkdir -p "$work/shared"
sshfs_mount "$work/shared" "$work/mnt-a"
sshfs_mount "$work/shared" "$work/mnt-b"
for ws in a b; do
  mkdir -p "$work/ws-$ws"
  printf '"%s/"\r\n' "$work/mnt-$ws" >"$work/ws-$ws/dbp.dll"  # each workstation's data folder
done
ctl() { local ws=$1; shift; "$tavrinctl" --program-folder "$work/ws-$ws" "$@"; }

ctl a init >/dev/null
echo pw | ctl a users add pupil --level User >/dev/null

charges=25
for ws in a a b b; do
  ( for _ in $(seq "$charges"); do ctl "$ws" usage charge 1 || echo "charge failed on $ws" >>"$work/failures"; done ) &
done
wait
if [ -s "$work/failures" ]; then
  cat "$work/failures"
  echo "FAIL: some charges were refused"
  exit 1
fi

expected=$(( 4 * charges / 2 ))  # half a minute a charge
for ws in a b; do
  got=$(ctl "$ws" usage get 1)
  if [ "$got" != "$expected" ]; then
    echo "FAIL: workstation $ws reads $got minutes, expected $expected"
    exit 1
  fi
done
ls "$work/shared" | grep -q '\.lock$' && { echo "FAIL: a lock file was left behind"; exit 1; }
echo "sshfs charging: 4 processes on 2 mounts, $((4 * charges)) charges, $expected minutes on both"
