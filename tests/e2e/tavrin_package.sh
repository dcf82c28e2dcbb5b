#!/usr/bin/env bash
# The Debian package on this machine, as root (the machine is the test's to change and to
# restore): a purge of any earlier install, dpkg -i where no system manager runs, the layout and
# owners it promises, tavrind started as its unit would start it (its account, its arguments) on
# a private system bus at the standard socket (a tmpfs of the test's own mount namespace) with
# the installed policy, root's tavrinctl through it while the desktop account is refused; then
# remove keeps the data, purge deletes them and leaves only the account.
# Usage: tavrin_package.sh BUILD_DIR    (the package built there by its "package" target)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ "$(id -u)" = 0 ] || { echo "FAIL: this test runs as root"; exit 1; }
deb=$(ls -t "$1"/tavrin_*.deb 2>/dev/null | head -n1)
[ -n "$deb" ] || { echo "FAIL: no package in $1 (cmake --build $1 --target package)"; exit 1; }
source "$here/lib/tavrin.sh"
source "$here/lib/system_bus.sh"
FOLDER=/var/lib/tavrin
account=tavrin-test

if [ -z "${TAVRIN_IN_NAMESPACE:-}" ]; then
  id "$account" >/dev/null 2>&1 ||
    useradd --system --no-create-home --shell /usr/sbin/nologin "$account"
  dpkg --purge tavrin >/dev/null 2>&1 || true
  trap 'dpkg --purge tavrin >/dev/null 2>&1 || true' EXIT
  step "dpkg -i, no system manager or system bus running"
  dpkg -i "$deb" >/dev/null 2>&1 || { dpkg -i "$deb"; fail "dpkg -i failed"; }
  owner() { stat -c '%U:%G %a' "$1"; }
  [ "$(owner /var/lib/tavrin)" = "tavrin:tavrin 700" ] || fail "state folder: $(owner /var/lib/tavrin)"
  [ "$(stat -c '%U %a' /usr/lib/tavrin/installed-mode)" = "root 644" ] || fail "the marker is not root's"
  [ "$(stat -c '%U %a' /usr/lib/tavrin)" = "root 755" ] || fail "the programs' folder is not root's"
  [ "$(readlink -f /usr/bin/tavrinctl)" = /usr/lib/tavrin/tavrinctl ] || fail "no tavrinctl in /usr/bin"
  [ -x /usr/lib/tavrin/tavrin-start ] || fail "no launcher"
  for program in Tavrin tvsvc Patchwell Uninstall tavrinctl tavrind tavrin-start; do
    [ "$(stat -c '%U %a' /usr/lib/tavrin/$program)" = "root 711" ] ||
      fail "$program can be read by other accounts: $(stat -c '%U %a' /usr/lib/tavrin/$program)"
  done
  grep -qx 'ExecStart=/usr/lib/tavrin/tavrin-start --unit %i' '/lib/systemd/system/tavrin-session@.service' ||
    fail "the session unit runs something else than the launcher"
  grep -qx 'Exec=/usr/lib/tavrin/tavrin-start --ask' /etc/xdg/autostart/tavrin.desktop ||
    fail "the autostart entry does more than ask the service"
  for f in /lib/systemd/system/tavrind.service /usr/share/dbus-1/system.d/org.tavrin.Tavrin1.conf \
    /etc/xdg/autostart/tavrin.desktop /usr/share/man/man1/tavrinctl.1.gz \
    /usr/share/man/man8/tavrind.8.gz /usr/share/doc/tavrin/copyright \
    /usr/share/polkit-1/rules.d/tavrin.rules; do
    [ -f "$f" ] || fail "$f is missing"
  done
  getent passwd tavrin >/dev/null || fail "no account tavrin"
  [ -L /etc/systemd/system/multi-user.target.wants/tavrind.service ] || fail "the unit is not enabled"
  [ "$(owner /var/lib/tavrin/tavrin.conf)" = "tavrin:tavrin 600" ] || fail "tavrin.conf: $(owner /var/lib/tavrin/tavrin.conf)"

  step "tavrinctl while the service is not running: says so and how to start it, touches nothing"
  before=$(ls -A /var/lib/tavrin)
  out=$(tavrinctl users list 2>&1) && fail "tavrinctl listed users without the service: $out"
  grep -q "systemctl start tavrind" <<<"$out" || fail "tavrinctl did not say the service is down: $out"
  out=$(tavrinctl init 2>&1) && fail "tavrinctl init ran without the service: $out"
  [ "$(ls -A /var/lib/tavrin)" = "$before" ] || fail "tavrinctl wrote into the state folder"
  out=$(tavrinctl --help) || fail "tavrinctl --help failed"
  grep -q "/usr/lib/tavrin" <<<"$out" || fail "tavrinctl --help does not name the installed layout"

  step "tavrind as its unit starts it, on a private system bus"
  mkdir -p /run/dbus
  TAVRIN_IN_NAMESPACE=1 unshare --mount --propagation private "$0" "$@"

  step "remove keeps the data; purge deletes them and leaves only the account"
  dpkg -r tavrin >/dev/null
  [ -f /var/lib/tavrin/users.dat ] || fail "remove deleted the data"
  [ ! -e /usr/lib/tavrin/Tavrin ] || fail "remove left the programs"

  step "installed again over kept data: root's files become the service's, a link is left alone"
  echo x >/var/lib/tavrin/written-by-root
  target=$(mktemp /tmp/tavrin-target-XXXXXX)
  ln -s "$target" /var/lib/tavrin/planted-link
  # The service's account plants a link where the settings file goes, to a file root would make.
  rm /var/lib/tavrin/tavrin.conf
  planted=/etc/tavrin-planted-$$
  ln -s "$planted" /var/lib/tavrin/tavrin.conf
  dpkg -i "$deb" >/dev/null 2>&1 || fail "dpkg -i over kept data failed"
  [ "$(stat -c %U /var/lib/tavrin/written-by-root)" = tavrin ] || fail "root's file stayed root's"
  [ "$(stat -c %U "$target")" = root ] || fail "the link's target was given away"
  [ ! -e "$planted" ] || { rm -f "$planted"; fail "postinst followed the planted link"; }
  [ ! -L /var/lib/tavrin/tavrin.conf ] && [ "$(owner /var/lib/tavrin/tavrin.conf)" = "tavrin:tavrin 600" ] ||
    fail "tavrin.conf is not the service's own file again"
  rm -f "$target"
  dpkg --purge tavrin >/dev/null
  [ ! -e /var/lib/tavrin ] || fail "purge left /var/lib/tavrin"
  getent passwd tavrin >/dev/null || fail "purge removed the account"
  dpkg -s tavrin >/dev/null 2>&1 && fail "dpkg still knows the package"
  while read -r path; do
    path=${path#.}
    [ -d "$path" ] && continue  # a folder other packages share
    [ ! -e "$path" ] && [ ! -L "$path" ] || fail "$path remains after the purge"
  done < <(dpkg-deb -c "$deb" | awk '{print $6}')
  for link in /etc/systemd/system/multi-user.target.wants/tavrind.service; do
    [ ! -e "$link" ] && [ ! -L "$link" ] || fail "$link remains after the purge"
  done
  echo "tavrin package e2e: installed, served, refused the desktop account, removed and purged cleanly"
  exit 0
fi

# In the namespace: the machine's /run/dbus stays untouched.
mount -t tmpfs -o mode=0755 tmpfs /run/dbus
work=$(mktemp -d /tmp/tavrin-package-XXXXXX)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$work"' EXIT
start_system_bus "$work" "<includedir>/usr/share/dbus-1/system.d</includedir>"
exec_start=$(sed -n 's/^ExecStart=//p' /lib/systemd/system/tavrind.service)
user=$(sed -n 's/^User=//p' /lib/systemd/system/tavrind.service)
[ "$user" = tavrin ] || fail "the unit runs as '$user'"
# shellcheck disable=SC2086 # the unit's command line, split as systemd splits it
runuser -u "$user" -- env -i $exec_start 2>"$work/tavrind.log" &
pids+=($!)
wait_until "grep -q 'tavrind: ready' '$work/tavrind.log'" 10 || { cat "$work/tavrind.log"; fail "tavrind did not start as its unit does"; }
[ -f /var/lib/tavrin/users.dat ] || fail "tavrind did not make the data files"

echo tavrin | tavrinctl users add admin --level Admin >/dev/null || fail "root's tavrinctl could not add a user"
[ "$(tavrinctl users list | wc -l)" -ge 1 ] || fail "root's tavrinctl lists nobody"
bad=$(find /var/lib/tavrin -mindepth 1 ! -user tavrin)
[ -z "$bad" ] || fail "files of another owner in the state folder: $bad"
runuser -u "$account" -- ls /var/lib/tavrin >/dev/null 2>&1 && fail "the desktop account can list the state"
runuser -u "$account" -- tavrinctl users list >/dev/null 2>&1 && fail "the desktop account ran tavrinctl"
# The built-in maintenance login, the same on every computer, is off as installed: the reply's
# seven texts of outcome, then the login's outcome, 3 (refused).
answer=$(runuser -u "$account" -- busctl --system call org.tavrin.Tavrin1 /org/tavrin/Tavrin1 \
  org.tavrin.Tavrin1 Call ssas "" Login 2 QZK_Maintainer quill) || fail "the service did not answer a login"
[ "$(awk '{print $10}' <<<"$answer")" = '"3"' ] || fail "the built-in maintenance login was let in: $answer"
exit 0
