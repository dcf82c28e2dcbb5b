# Sourced by tests and benchmarks that need a network data folder: an sshd on loopback with
# throwaway keys, and sshfs mounts of one folder through it, one per simulated workstation.
# Call sshfs_start WORKDIR first; sshfs_mount SHARED MOUNTPOINT for each workstation;
# sshfs_stop on exit.

sshfs_start() {
  SSHFS_WORK=$1
  mkdir -p "$SSHFS_WORK" /run/sshd
  ssh-keygen -q -t ed25519 -N '' -f "$SSHFS_WORK/hostkey"
  ssh-keygen -q -t ed25519 -N '' -f "$SSHFS_WORK/userkey"
  cp "$SSHFS_WORK/userkey.pub" "$SSHFS_WORK/authorized_keys"
  local port
  for port in $(seq 22220 22260); do
    cat >"$SSHFS_WORK/sshd_config" <<CONFIG
Port $port
ListenAddress 127.0.0.1
HostKey $SSHFS_WORK/hostkey
AuthorizedKeysFile $SSHFS_WORK/authorized_keys
AuthenticationMethods publickey
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
StrictModes no
UsePAM no
Subsystem sftp internal-sftp
PidFile $SSHFS_WORK/sshd.pid
CONFIG
    if /usr/sbin/sshd -f "$SSHFS_WORK/sshd_config" -E "$SSHFS_WORK/sshd.log"; then
      SSHFS_PORT=$port
      SSHFS_MOUNTS=()
      return 0
    fi
  done
  echo "sshfs: no free port for sshd" >&2
  return 1
}

# No caching of data, attributes or folders: another workstation's change must be seen at once.
# A connection the busy machine drops while sshd is still starting is tried again.
sshfs_mount() {
  local shared=$1 mountpoint=$2 attempt
  mkdir -p "$mountpoint"
  for attempt in 1 2 3 4 5; do
    if sshfs -p "$SSHFS_PORT" \
      -o IdentityFile="$SSHFS_WORK/userkey",StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null \
      -o LogLevel=ERROR,direct_io,dir_cache=no,attr_timeout=0,entry_timeout=0,negative_timeout=0 \
      ${SSHFS_EXTRA_OPTIONS:+-o "$SSHFS_EXTRA_OPTIONS"} \
      "$(id -un)@127.0.0.1:$shared" "$mountpoint"; then
      SSHFS_MOUNTS+=("$mountpoint")
      return 0
    fi
    echo "sshfs: mount attempt $attempt failed; sshd log:" >&2
    tail -n 5 "$SSHFS_WORK/sshd.log" >&2 || true
    sleep 0.5
  done
  return 1
}

# Cuts the network folder off: the ssh server and every connection it serves end at once.
sshfs_cut() {
  local pid pids=()
  pid=$(cat "$SSHFS_WORK/sshd.pid")
  pids=("$pid")
  local i=0
  while [ "$i" -lt "${#pids[@]}" ]; do
    for child in $(ps -o pid= --ppid "${pids[$i]}" 2>/dev/null); do pids+=("$child"); done
    i=$((i + 1))
  done
  kill -9 "${pids[@]}" 2>/dev/null || true
}

# Brings the ssh server back on the same port; sshfs mounted with "reconnect" comes back with it.
sshfs_restore() {
  /usr/sbin/sshd -f "$SSHFS_WORK/sshd_config" -E "$SSHFS_WORK/sshd.log"
}

sshfs_stop() {
  local m
  for m in "${SSHFS_MOUNTS[@]}"; do fusermount3 -u "$m" 2>/dev/null || fusermount -u "$m" 2>/dev/null || umount -l "$m" || true; done
  [ -f "$SSHFS_WORK/sshd.pid" ] && kill "$(cat "$SSHFS_WORK/sshd.pid")" 2>/dev/null || true
}
