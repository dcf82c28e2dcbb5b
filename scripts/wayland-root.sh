#!/usr/bin/env bash
# Makes, once, a small Debian 13 root that holds a Wayland compositor offering the session lock
# (sway 1.8 or later: Debian 12's predates the protocol), grim (screenshots) and wtype (typing
# through the virtual-keyboard protocol). The tests run them inside it, headless, against the
# host's Tavrin. Usage (as root): wayland-root.sh DIR
set -euo pipefail
dir=$1
[ -e "$dir/.complete" ] && exit 0
command -v mmdebstrap >/dev/null || {
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq mmdebstrap >/dev/null
}
rm -rf "$dir.part"
mmdebstrap --quiet --variant=apt --include=sway,grim,wtype \
  --dpkgopt='path-exclude=/usr/share/doc/*' --dpkgopt='path-exclude=/usr/share/man/*' \
  --dpkgopt='path-exclude=/usr/share/locale/*' \
  trixie "$dir.part" http://deb.debian.org/debian
# No X server, no bar: the outputs show what the clients and the lock draw.
printf 'xwayland disable\noutput * resolution 1024x768\n' >"$dir.part/etc/tavrin-sway.conf"
mkdir -p "$dir.part/run/tavrin-wayland"
rm -rf "$dir"
mv "$dir.part" "$dir"
touch "$dir/.complete"
