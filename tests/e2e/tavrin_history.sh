#!/usr/bin/env bash
# The real Tavrin across midnight (run by tests/x11/with_x_session.sh), its clock set by faketime
# to a minute before the end of yesterday: a user logged in then is charged on both days, the
# first cleanup after midnight hands yesterday's minutes to the usage history, and tavrinctl
# prints that day beside today's live minutes.  Usage: tavrin_history.sh TAVRIN TAVRINCTL
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/seed.sh"
source "$here/lib/tavrin.sh"
command -v faketime >/dev/null || { echo "FAIL: faketime is not installed (scripts/setup.sh)"; exit 1; }
start_programs_test history "$1" "$2"

yesterday=$(date -d yesterday +%-m/%-d/%Y)
today=$(date +%-m/%-d/%Y)
# Only the wall clock is set back: the timers' monotonic clock runs as it is.
export FAKETIME_DONT_FAKE_MONOTONIC=1
faketime "$(date -d yesterday +%F) 23:59:05" "$tavrin" >"$work/tavrin.out" 2>&1 &
wait_until lock_window 15 || fail "no lock window"
step "logged in before midnight"
log_in pupil pupil
wait_until "visible 'Username: pupil'" || fail "pupil was not logged in"
[ ! -e "$FOLDER/uh.dat" ] || fail "a history before midnight"

step "the first cleanup after midnight keeps yesterday"
# The cleanup runs a minute after the start (00:00:05 here), the charges every 30 s.
wait_until '[ -s "$FOLDER/uh.dat" ]' 90 || fail "yesterday never reached the history"
row=$(ctl usage history pupil --from "$yesterday" --to "$yesterday")
case "$row" in
  "$yesterday"$'\t'0.5$'\t'120$'\t'0$'\t'no | "$yesterday"$'\t'1$'\t'120$'\t'0$'\t'no | \
    "$yesterday"$'\t'1.5$'\t'120$'\t'0$'\t'no) ;;
  *) fail "yesterday's row reads '$row'" ;;
esac
wait_until '[ "$(ctl usage get 2)" != 0 ]' 40 || fail "nothing charged after midnight"
visible 'Username: pupil' || fail "the session did not last past midnight"

step "tavrinctl prints the day and today"
all=$(ctl usage history pupil)
[ "$(printf '%s\n' "$all" | head -n1)" = "$row" ] || fail "the history reads: $all"
printf '%s\n' "$all" | sed -n 2p | grep -Eq "^$today"$'\t'"[0-9.]+"$'\t'"120"$'\t'"0"$'\t'"no$" ||
  fail "no live row for today: $all"
[ "$(printf '%s\n' "$all" | wc -l)" = 2 ] || fail "the history reads: $all"
ctl usage history --all --format csv | grep -q "^pupil,$yesterday," || fail "no CSV row"
echo "tavrin history e2e: $row kept at midnight; today live"
