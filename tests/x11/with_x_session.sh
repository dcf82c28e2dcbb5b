#!/usr/bin/env bash
# Runs a command (the X11 test binary) on a private Xvfb + Openbox desktop.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/xsession.sh"
work=$(mktemp -d /tmp/tavrin-x-XXXXXX)
trap 'xsession_stop; rm -rf "$work"' EXIT
xsession_start "$work"
"$@"
