#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for the given number of seconds.
# Usage: scripts/fuzz.sh SECONDS [TARGET ...]
#   (targets: fuzz_record_reader fuzz_decrypt_string fuzz_machine_settings fuzz_kept_super_keys
#    fuzz_value_text fuzz_mount_table fuzz_update_package fuzz_service_request
#    fuzz_session_environment fuzz_agent_notice fuzz_usage_history)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:?usage: scripts/fuzz.sh SECONDS [TARGET ...]}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] ||
  targets=(fuzz_record_reader fuzz_decrypt_string fuzz_machine_settings fuzz_kept_super_keys
    fuzz_value_text fuzz_mount_table fuzz_update_package fuzz_service_request
    fuzz_session_environment fuzz_agent_notice fuzz_usage_history)

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DTAVRIN_FUZZ=ON -DTAVRIN_BUILD_TESTS=OFF \
  -DTAVRIN_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz --target "${targets[@]}"

for target in "${targets[@]}"; do
  corpus=build-fuzz/corpus/$target
  mkdir -p "$corpus"
  # Seeds: a few well-formed inputs of each kind.
  printf '\x03"1","A1B2",""\r\n-3,"x","y"\r\n' > "$corpus/seed-rows"
  printf '96B4D8E46F5A9756D046A07E454DA470B21C41D5481C2DD65DB8936730F94F15' > "$corpus/seed-hex"
  printf '# keys\nTableKey=7\r\nSettingsKey=58\nMaintenanceUsername=a\nMaintenancePassword=b\n' \
    > "$corpus/seed-settings"
  # Two range bytes, then Super_L kept on key 133 in Mod4, three keysyms per key.
  printf '\x00\xff\x03\x00\x00\x00\x85\x00\x00\x00\x40\x00\x00\x00\xeb\xff\x00\x00\x00\x00\x00\x00\xeb\xff\x00\x00' \
    > "$corpus/seed-super-keys"
  printf '8:30 pm' > "$corpus/seed-time"
  printf '12/24/2026' > "$corpus/seed-date"
  printf '/dev/sdb1 /media/ann/USB\\040STICK vfat rw 0 0\nh:/d /home/ann/s fuse.sshfs rw 0 0\n' \
    > "$corpus/seed-mounts"
  printf '"1.0.0.1","1.0.0.2","1.0.0.3"\r\n' > "$corpus/seed-version-file"
  # Store service requests: the caller's kind, then the call and its arguments.
  printf '\x01GetExtraTime\0001\0001\0002026\00012\00014\0000' > "$corpus/seed-request-extra"
  printf '\x02SaveUserList\0001\0000\0001\000kim\000pw\000User' > "$corpus/seed-request-users"
  printf '\x00Login\000kim\000s3cr3t-pw' > "$corpus/seed-request-login"
  printf '0000000000000000: 00000002 00000000 00010000 0001 01 11 /run/user/7/wayland-0\n' \
    > "$corpus/seed-net-unix"
  # Usage histories: '#' lines become rows of encrypted fields.
  printf '#1,12/13/2026,30,60,0,0\n#2,12/12/2026,5.5,90,10,1\n#1,10/1/2026,1,1,1,0\n"x","y"\r\n' \
    > "$corpus/seed-history"
  printf '\x01LoadUsageHistory\0001\0002026\00011\0001\0002026\00012\00014' \
    > "$corpus/seed-request-history"
  printf 'You only have 5 minutes left to use today\r\n\r\nPlease save your work.' > "$corpus/seed-notice"
  # A real package (signed by a throw-away key) when the build has a tavrinctl.
  ctl=build/apps/tavrinctl/tavrinctl
  if [ -x "$ctl" ] && [ ! -f "$corpus/seed-package" ]; then
    seed=$(mktemp -d)
    mkdir "$seed/from"
    for p in Tavrin tvsvc Patchwell; do printf 'x\x7fTAVRIN-FILE-VERSION=1.0.0.0\n' >"$seed/from/$p"; done
    "$ctl" update keygen --secret-key "$seed/key" >/dev/null &&
      "$ctl" update package --secret-key "$seed/key" --from "$seed/from" --out "$seed/site" >/dev/null &&
      cp "$seed/site/tavrin/tv.upd" "$corpus/seed-package"
    rm -rf "$seed"
  fi
  echo "== $target for ${seconds}s"
  log=build-fuzz/$target.log
  status=0
  "build-fuzz/tests/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 "$corpus" \
    >"$log" 2>&1 || status=$?
  grep -E '^Done|stat::(number_of_executed_units|average_exec_per_sec|new_units_added|peak_rss_mb)|ERROR|SUMMARY' "$log" || true
  if [ "$status" -ne 0 ]; then
    echo "$target failed (exit $status)"
    exit "$status"
  fi
done
