#!/usr/bin/env bash
# Updates end to end on a private desktop (run by with_x_session.sh), from a local site made by
# `tavrinctl update package` of the programs built with the next version: the automatic check and
# Check for Update report it; a site that is down is said, and Retry works once it is back; a
# tampered package is refused by Patchwell with the old programs untouched and Tavrin running
# again; the signed one is installed and the new Tavrin runs, its start turning Patchwell.dll into
# Patchwell; the check also works over HTTPS with the test's own certificate authority.
# Usage: tavrin_update.sh TAVRIN TAVRINCTL NEXT_FOLDER
set -euo pipefail
tavrin=$1 tavrinctl=$2 next=$3
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/seed.sh"
source "$here/lib/tavrin.sh"
source "$here/lib/test_ca.sh"
start_programs_test update "$tavrin" "$tavrinctl"
cp "$(dirname "$1")/Patchwell" "$programs/"
old_tavrin=$(cksum <"$programs/Tavrin")

step "a site with the next version, signed"
publisher=$work/publisher
mkdir -p "$publisher"
key=$(ctl update keygen --secret-key "$publisher/secret.key")
ctl update package --secret-key "$publisher/secret.key" --from "$next" --out "$work/site" >/dev/null
cp "$work/site/tavrin/tv.upd" "$publisher/good.upd"
port=$((20000 + RANDOM % 20000))
serve() {
  python3 "$here/lib/site_server.py" "$work/site" "$port" "$@" >"$work/site.log" 2>&1 &
  server=$!
  wait_until "curl -s -o /dev/null ${1:+--cacert $work/ca.pem} $scheme://127.0.0.1:$port/tavrin/tv.ver" 10 ||
    fail "the site did not start"
}
ON_EXIT='kill ${server:-} 2>/dev/null || true'
scheme=http
serve
cat >>"$FOLDER/tavrin.conf" <<CONF
UpdateBaseUrl=http://127.0.0.1:$port/
UpdatePublicKey=$key
CONF

"$tavrin" >"$work/tavrin.out" 2>&1 &
wait_until lock_window 15 || fail "no lock window"
log_in admin tavrin
wait_until "visible 'Username: admin'" || fail "admin was not logged in"
step "the automatic check reports the update once the administrator is logged in"
in_window "Tavrin Message" key Return
step "Check for Update: a site that is down, Retry once it is back"
kill "$server"
wait "$server" 2>/dev/null || true
in_window "Tavrin - .*Username: admin.*" key ctrl+c
wait_until "visible '^Site Not Available\$'" 20 || fail "a site that is down was not said"
serve
in_window "Site Not Available" key Return  # Retry
in_window "Tavrin Message" key Return
wait_until "! visible '^Check For Update\$'" || fail "Check For Update stayed open"

step "a tampered package is refused; the old programs stay and Tavrin runs again"
python3 - "$work/site/tavrin/tv.upd" <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
data[len(data) // 2] ^= 0x01
open(sys.argv[1], "wb").write(data)
PY
get_update() {
  in_window "Tavrin - .*Username: admin.*" key ctrl+u
  in_window "Updating Tavrin" key Return  # OK: download
  wait_until "visible '^Tavrin - Orlent, Inc.\$'" 30 || fail "Patchwell did not start"
  wait_until "! pgrep -f '^$programs/Tavrin\$' >/dev/null" 15 || fail "Tavrin did not end"
  wait_until "! visible '^Tavrin - Orlent, Inc.\$'" 40 || fail "Patchwell did not end"
  wait_until lock_window 20 || fail "Tavrin was not started again"
}
get_update
[ "$(cksum <"$programs/Tavrin")" = "$old_tavrin" ] || fail "the tampered package changed Tavrin"
[ ! -e "$programs/Patchwell.dll" ] || fail "the tampered package left a Patchwell.dll"
[ ! -e "$FOLDER/tvtemp" ] || fail "the work folder stayed"
ctl log show | grep -q "Update Not Installed: a program in the package does not match" ||
  fail "the refusal was not logged: $(ctl log show | tail -n 3)"

step "the signed package is installed and the new Tavrin runs"
cp "$publisher/good.upd" "$work/site/tavrin/tv.upd"
log_in admin tavrin
wait_until "visible 'Username: admin'" || fail "admin was not logged in again"
in_window "Tavrin Message" key Return  # this run's automatic check
get_update
cmp -s "$programs/Tavrin" "$next/Tavrin" || fail "Tavrin was not updated"
cmp -s "$programs/tvsvc" "$next/tvsvc" || fail "tvsvc was not updated"
# The new Tavrin's start turned Patchwell.dll into Patchwell.
wait_until "cmp -s '$programs/Patchwell' '$next/Patchwell'" 10 || fail "Patchwell was not updated"
[ ! -e "$programs/Patchwell.dll" ] || fail "Patchwell.dll stayed"
[ ! -e "$FOLDER/tvtemp" ] || fail "the work folder stayed"

step "Check for Update over HTTPS with the test's certificate authority"
kill "$server"
wait "$server" 2>/dev/null || true
make_test_ca "$work"
scheme=https
serve --cert "$work/server.pem" --key "$work/server.key"
sed -i "s|^UpdateBaseUrl=.*|UpdateBaseUrl=https://127.0.0.1:$port/|" "$FOLDER/tavrin.conf"
echo "UpdateCaFile=$work/ca.pem" >>"$FOLDER/tavrin.conf"
# tavrin.conf is read at the start: the new Tavrin (and its watchdog) end, and it starts anew.
pkill -KILL -f "^$programs/" 2>/dev/null || true
sleep 1
"$programs/Tavrin" >"$work/tavrin2.out" 2>&1 &
wait_until lock_window 15 || fail "no lock window after the restart"
log_in admin tavrin
wait_until "visible 'Username: admin'" || fail "admin was not logged in over HTTPS"
in_window "Tavrin - .*Username: admin.*" key ctrl+c
wait_until "visible '^Tavrin Message\$' || visible '^Site Not Available\$'" 20 ||
  fail "the HTTPS check said nothing"
visible '^Site Not Available$' && fail "the HTTPS site was not trusted"
grep -q '"GET /tavrin/tv.ver' "$work/site.log" || fail "the HTTPS site was not asked"
echo "update: reported, refused when tampered, installed when signed, checked over HTTPS"
