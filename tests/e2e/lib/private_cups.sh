# Sourced: a CUPS server of the test's own (cupsd from cups-daemon) on a socket and folders under
# DIR, so that no system CUPS plays a part: CUPS_SERVER points at it. Its backend "testfile"
# writes each job to the file its device names: lpadmin -v testfile:/path/to/job.
# start_private_cups DIR  -> exports CUPS_SERVER; stop_private_cups stops it.
start_private_cups() {
  local dir=$1
  mkdir -p "$dir/spool/tmp" "$dir/cache" "$dir/state/certs" "$dir/log" "$dir/out" \
    "$dir/serverbin/backend"
  # Backends run as the scheduler's user (lp): the folders on the way must let it through.
  chmod 0755 "$(dirname "$dir")" "$dir" "$dir/serverbin" "$dir/serverbin/backend"
  chmod 0777 "$dir/out"
  local part
  for part in /usr/lib/cups/*; do
    [ "$(basename "$part")" = backend ] || ln -s "$part" "$dir/serverbin/"
  done
  cat >"$dir/serverbin/backend/testfile" <<'BACKEND'
#!/bin/sh
# Without arguments a backend names itself; with them it writes the job to the device's path.
[ $# -eq 0 ] && { echo 'direct testfile "Unknown" "Test file"'; exit 0; }
if [ -n "$6" ]; then cat "$6" >"${DEVICE_URI#testfile:}"; else cat >"${DEVICE_URI#testfile:}"; fi
BACKEND
  chmod 0755 "$dir/serverbin/backend/testfile"
  cat >"$dir/cupsd.conf" <<CONF
Listen $dir/cups.sock
LogLevel warn
WebInterface No
Browsing No
<Location />
  Order allow,deny
  Allow all
</Location>
<Location /admin>
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
CONF
  cat >"$dir/cups-files.conf" <<CONF
FileDevice Yes
RequestRoot $dir/spool
TempDir $dir/spool/tmp
ServerBin $dir/serverbin
CacheDir $dir/cache
StateDir $dir/state
ServerRoot $dir
ErrorLog $dir/log/error_log
AccessLog $dir/log/access_log
PageLog $dir/log/page_log
CONF
  /usr/sbin/cupsd -f -c "$dir/cupsd.conf" -s "$dir/cups-files.conf" &
  cups_pid=$!
  export CUPS_SERVER=$dir/cups.sock
  local tries=0
  until lpstat -r >/dev/null 2>&1; do
    tries=$((tries + 1))
    [ $tries -lt 100 ] || { cat "$dir/log/error_log" 2>/dev/null; return 1; }
    sleep 0.1
  done
}
stop_private_cups() { [ -n "${cups_pid:-}" ] && kill "$cups_pid" 2>/dev/null || true; }
