#!/usr/bin/env bash
# Printing from the real Tavrin on a private desktop (run by with_x_session.sh) and a private
# CUPS: F1 opens the help window, a topic is chosen with the keyboard and printed; the job reaches
# the default queue (a file) and holds the topic's words. Without any queue the printout becomes
# a PDF file in the documents folder, named in the message window.
# Usage: tavrin_print.sh TAVRIN TAVRINCTL
set -euo pipefail
tavrin=$1 tavrinctl=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/seed.sh"
source "$here/lib/tavrin.sh"
source "$here/lib/private_cups.sh"
start_programs_test print "$tavrin" "$tavrinctl"
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config
mkdir -p "$HOME"
ON_EXIT='stop_private_cups'
start_private_cups "$work/cups" || fail "the private CUPS did not start"
# A scheduler that has just started may still refuse a new queue for a moment.
wait_until "lpadmin -p tavrin_test -E -v 'testfile:$work/cups/out/job' -m raw" 5 ||
  fail "no queue: $(lpadmin -p tavrin_test -E -v "testfile:$work/cups/out/job" -m raw 2>&1)"
lpadmin -d tavrin_test
[ "$(lpstat -d)" = "system default destination: tavrin_test" ] || fail "no default: $(lpstat -d)"

"$tavrin" >"$work/tavrin.out" 2>&1 &
wait_until lock_window 15 || fail "no lock window"
log_in pupil pupil
wait_until "visible 'Username: pupil'" || fail "pupil was not logged in"

print_topic() {
  in_window "Tavrin - .*Username: pupil.*" key F1
  in_window "Tavrin Help" key Tab Return  # the first topic
  sleep 0.3
  xdotool key alt+p
}

step "a help topic printed on the default queue"
print_topic
wait_until "[ -s '$work/cups/out/job' ]" 30 || fail "no job arrived: $(tail -n 5 "$work/cups/log/error_log" 2>/dev/null)"
sleep 1
pdftotext "$work/cups/out/job" - | tr -s ' \n' ' ' | grep -q "You create an Administrator Account" ||
  fail "the job does not hold the topic: $(pdftotext "$work/cups/out/job" - | head -n 3)"
in_window "Tavrin Help" key Escape

step "without any queue the printout becomes a PDF in the documents folder"
lpadmin -x tavrin_test
print_topic
wait_until "visible '^Tavrin Message\$'" 20 || fail "the PDF was not named in a message"
pdf=$(ls "$HOME"/Documents/*.pdf 2>/dev/null | head -n1)
[ -n "$pdf" ] || fail "no PDF in $HOME/Documents"
pdftotext "$pdf" - | tr -s ' \n' ' ' | grep -q "You create an Administrator Account" ||
  fail "the PDF does not hold the topic"
echo "print: a job on the default queue, then a PDF without any queue"
