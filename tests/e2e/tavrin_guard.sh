#!/usr/bin/env bash
# The installed mode's guard, for real, as root (the machine is the test's to change and to
# restore): the package installed with dpkg -i, tavrind started as its unit starts it (its
# account, its arguments) on a private system bus at the standard socket (a tmpfs of the test's
# own mount namespace) beside the real polkitd (the package's rule) and stand-ins for logind and
# the system manager that ask it as the real ones do, and a test account's
# X11 session (Xvfb + openbox-session with the system's XDG autostart) announced to it. The state
# is the package's own but for the administrator root adds. Then, as that account: it cannot make
# itself the first administrator; holding every single-copy lock file it can, the lock comes up
# within a few seconds, never the first-run window; it cannot attach to the launcher or to Tavrin
# (nor read them); reading the state folder fails; kill -9
# of Tavrin brings the lock back within 2 s; kill -STOP is recovered within 10 s; a restart of
# the service keeps the session's Tavrin; killing Tavrin as soon as it appears ends the session,
# and where logind refuses the end, the session is locked and its end asked again; a session
# that names another display is ended rather than guarded elsewhere; a Wayland session of the
# account is rationed in account mode (its warnings arrive through a real notification server on
# the account's own session bus, the agent that shows them is started again when killed, its time
# is charged, and it is locked and ended after the grace), a text session is charged and warned
# on its terminal and ended, and one with no time left is told so and ended; the service's
# account can start no unit but a session's Tavrin; a
# session whose user autostart hides the system entry is locked all the same, and so is a second
# session of the account beside it; an administrator's Exit stands the guard down for its session.
# Usage: tavrin_guard.sh BUILD_DIR FAKE_LOGIN1
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ "$(id -u)" = 0 ] || { echo "FAIL: this test runs as root"; exit 1; }
deb=$(ls -t "$1"/tavrin_*.deb 2>/dev/null | head -n1)
[ -n "$deb" ] || { echo "FAIL: no package in $1 (cmake --build $1 --target package)"; exit 1; }
fake_login1=$2
source "$here/lib/tavrin.sh"
source "$here/lib/system_bus.sh"
FOLDER=/var/lib/tavrin
kid=tavrin-guard-kid

if [ -z "${TAVRIN_IN_NAMESPACE:-}" ]; then
  cleanup() {
    dpkg --purge tavrin >/dev/null 2>&1 || true
    userdel -r "$kid" >/dev/null 2>&1 || true
  }
  cleanup
  trap cleanup EXIT
  useradd --create-home --shell /bin/bash "$kid"
  dpkg -i "$deb" >/dev/null 2>&1 || { dpkg -i "$deb"; fail "dpkg -i failed"; }
  mkdir -p /run/dbus
  TAVRIN_IN_NAMESPACE=1 unshare --mount --propagation private "$0" "$@"
  cleanup
  trap - EXIT
  while read -r path; do
    path=${path#.}
    [ -d "$path" ] && continue  # a folder other packages share
    [ ! -e "$path" ] && [ ! -L "$path" ] || fail "$path remains after the purge"
  done < <(dpkg-deb -c "$deb" | awk '{print $6}')
  [ ! -e /var/lib/tavrin ] || fail "purge left /var/lib/tavrin"
  getent passwd tavrin >/dev/null || fail "purge removed the service's account"
  echo "tavrin guard e2e: every step passed; the package purged cleanly"
  exit 0
fi

# In the namespace: the machine's /run/dbus stays untouched.
# A failure also shows what the service, the stand-ins and the account's processes did.
fail_details() {
  for log in tavrind logind systemd polkitd; do echo "$log:"; cat "$work/$log.log" 2>/dev/null || true; done
  ps -u "$kid" -o pid,stat,comm 2>/dev/null || true
}
mount -t tmpfs -o mode=0755 tmpfs /run/dbus
work=$(mktemp -d /tmp/tavrin-guard-XXXXXX)
chmod 755 "$work"
pids=()
sessions=()
stop_session() {
  local p
  for p in $(pgrep -u "$kid"); do kill -9 "$p" 2>/dev/null || true; done
}
displays=()
trap 'stop_session; for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true
  for n in "${displays[@]}"; do rm -f /tmp/.X$n-lock /tmp/.X11-unix/X$n; done; rm -rf "$work"' EXIT
start_system_bus "$work" "<policy context=\"default\">
    <allow send_destination=\"org.freedesktop.login1\"/>
    <allow send_destination=\"org.freedesktop.systemd1\"/>
  </policy>
  <policy user=\"root\">
    <allow own=\"org.freedesktop.login1\"/>
    <allow own=\"org.freedesktop.systemd1\"/>
  </policy>
  <includedir>/usr/share/dbus-1/system.d</includedir>"
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=/run/dbus/system_bus_socket
# The real polkitd on this bus, with the package's rule and only the test's own in /etc.
mount -t tmpfs -o mode=0755 tmpfs /etc/polkit-1/rules.d
/usr/lib/polkit-1/polkitd --no-debug >"$work/polkitd.log" 2>&1 &
pids+=($!)
wait_until "busctl --system status org.freedesktop.PolicyKit1" 10 || fail "polkitd did not start"
"$fake_login1" --log "$work/logind.log" &
pids+=($!)
"$fake_login1" --log "$work/systemd.log" --systemd &
pids+=($!)
wait_until "grep -q ready '$work/logind.log' && grep -q ready '$work/systemd.log'" ||
  fail "the stand-ins for logind and the system manager did not start"

# Account mode: the account stands for Tavrin user kim; a short grace keeps the test short.
printf 'AccountUsers=%s:kim\nAccountModeGrace=3\n' "$kid" >>"$FOLDER/tavrin.conf"

exec_start=$(sed -n 's/^ExecStart=//p' /lib/systemd/system/tavrind.service)
start_service() {
  # shellcheck disable=SC2086 # the unit's command line, split as systemd splits it
  runuser -u tavrin -- env -i $exec_start 2>>"$work/tavrind.log" &
  pids+=($!)
  wait_until "[ \$(grep -c 'tavrind: ready' '$work/tavrind.log') = $1 ]" 10 || fail "tavrind did not start"
}
start_service 1
grep -q "the system manager starts Tavrin" "$work/tavrind.log" || fail "the guard did not find the system manager"

kid_uid=$(id -u "$kid")
kid_home=$(getent passwd "$kid" | cut -d: -f6)
as_kid() { runuser -u "$kid" -- "$@"; }

step "a new machine: the account cannot make itself its first administrator over the bus"
as_kid busctl --system call org.tavrin.Tavrin1 /org/tavrin/Tavrin1 org.tavrin.Tavrin1 Call \
  ssas "" CreateFirstAdministrator 2 kid pw >/dev/null 2>&1 || true
users=$(tavrinctl users list) || fail "root's tavrinctl could not list the users"
grep -qP '\tkid\t' <<<"$users" && fail "the account set up an administrator of its own"

# The parent's first step after the install (the README's): the administrator, made by root.
# Everything else is the package's own state: no so.dll says the first run is done.
echo s3cret | tavrinctl users add boss --level Admin >/dev/null || fail "no administrator"
[ ! -e /var/lib/tavrin/so.dll ] || fail "the test meant to start without so.dll"

# An X11 session of the test account, as a display manager makes one: the X server with its
# authority, the session's programs (openbox-session, which runs the XDG autostart) with the
# session's environment, and logind told of it. Its start files set what Tavrin must not inherit.
# A free display's number: one whose lock names no running server (the X servers of earlier
# sessions are killed, which leaves their lock behind), in $n.
free_display() {
  for n in $(seq 70 99); do
    [ -e /tmp/.X$n-lock ] && kill -0 "$(tr -d ' ' </tmp/.X$n-lock)" 2>/dev/null && continue
    [ -e /tmp/.X11-unix/X$n ] && [ ! -e /tmp/.X$n-lock ] && continue
    rm -f /tmp/.X$n-lock /tmp/.X11-unix/X$n
    break
  done
  displays+=("$n")
}
start_session() {
  local id=$1 n
  free_display
  display=:$n
  export DISPLAY=$display XAUTHORITY=$kid_home/.Xauthority-$id
  as_kid touch "$XAUTHORITY"
  as_kid xauth -q -f "$XAUTHORITY" add "$display" . "$(mcookie)"
  as_kid Xvfb "$display" -auth "$XAUTHORITY" -screen 0 1280x1024x24 -nolisten tcp \
    >"$work/xvfb-$id.log" 2>&1 &
  wait_until "xdpyinfo" 10 || fail "Xvfb $display did not start"
  as_kid env -i HOME="$kid_home" USER="$kid" LOGNAME="$kid" PATH=/usr/bin:/bin \
    DISPLAY="$display" XAUTHORITY="$XAUTHORITY" XDG_SESSION_ID="$id" XDG_SESSION_TYPE=x11 \
    TZ=Pacific/Kiritimati LD_PRELOAD=libm.so.6 QT_PLUGIN_PATH="$kid_home/plugins" \
    openbox-session >"$work/openbox-$id.log" 2>&1 &
  started=$(date +%s%N)
  busctl --system call org.freedesktop.login1 /org/freedesktop/login1 \
    org.freedesktop.login1.Manager AddSession susss "$id" "$kid_uid" "$kid" "$display" x11
}
kid_tavrin() { pgrep -u "$kid" -x Tavrin | head -n1; }
# Waits up to SECONDS for a lock window of a Tavrin other than the one with pid OLD; prints
# the milliseconds it took from NOW_NS.
lock_back() {
  local old=$1 seconds=$2 from=$3
  wait_until "p=\$(kid_tavrin) && [ \"\$p\" != '$old' ] && lock_window" "$seconds" || return 1
  echo $((($(date +%s%N) - from) / 1000000))
}
ended_session() { grep -qx "TerminateSession $1" "$work/logind.log"; }

step "session g1, whose account holds every single-copy lock file it can: locked all the same, no first run"
# The lock files an earlier Tavrin of the account used, and those of this session's displays.
as_kid /usr/bin/python3 -c '
import fcntl, os, time
uid = os.getuid()
run = f"/run/user/{uid}/"
folder = run if os.path.isdir(run) and os.stat(run).st_uid == uid else f"/tmp/tavrin-{uid}/"
os.makedirs(folder, mode=0o700, exist_ok=True)
held = []
for name in [".Tavrin.instance"] + [f".Tavrin-g1-_{n}.instance" for n in range(70, 100)]:
    held.append(open(folder + name, "a"))
    fcntl.flock(held[-1], fcntl.LOCK_EX | fcntl.LOCK_NB)
print("holding", flush=True)
time.sleep(3600)' >"$work/held.log" 2>&1 &
wait_until "grep -q holding '$work/held.log'" 10 || fail "the account's lock holder did not start: $(cat "$work/held.log")"
start_session g1
ms=$(lock_back none 10 "$started") || fail "no lock within 10 s of the session's start"
echo "   locked $ms ms after the session started"
visible '^First Run$' && fail "the first-run window was shown on a machine with an administrator"
pid=$(kid_tavrin)
environ=$(tr '\0' '\n' </proc/"$pid"/environ)
grep -qx "DISPLAY=$display" <<<"$environ" || fail "Tavrin runs on another display: $environ"
grep -qx "XAUTHORITY=$XAUTHORITY" <<<"$environ" || fail "Tavrin did not get the session's authority"
grep -Eq '^(LD_PRELOAD|TZ|QT_PLUGIN_PATH)=' <<<"$environ" && fail "the session's start files reached Tavrin: $environ"
[ "$(stat -c %U /proc/"$pid"/environ)" = root ] || fail "Tavrin can be attached to by its account"

step "no program of the account can attach to the launcher or to Tavrin as they start"
probe=$work/ptrace_probe.py
install -m 0755 "$here/lib/ptrace_probe.py" "$probe"
mkdir -p /tmp/.X11-unix && chmod 1777 /tmp/.X11-unix  # as X servers leave it
out=$(as_kid /usr/bin/python3 "$probe" /usr/lib/tavrin/tavrin-start --session none --display :1) ||
  fail "the launcher: $out"
out=$(as_kid /usr/bin/python3 "$probe" --silent-display 69 /usr/lib/tavrin/Tavrin) ||
  fail "Tavrin, still connecting to its display: $out"
as_kid cat /usr/lib/tavrin/Tavrin >/dev/null 2>&1 && fail "the account can read the program"

step "the account cannot read the state folder"
as_kid ls /var/lib/tavrin >/dev/null 2>&1 && fail "the test account lists the state folder"
as_kid cat /var/lib/tavrin/users.dat >/dev/null 2>&1 && fail "the test account reads users.dat"

step "kill -9 of Tavrin: the lock is back within 2 s"
now=$(date +%s%N)
as_kid kill -9 "$pid"
ms=$(lock_back "$pid" 2 "$now") || fail "no new lock within 2 s of kill -9"
echo "   back after $ms ms"

step "kill -STOP of Tavrin: recovered within 10 s"
pid=$(kid_tavrin)
now=$(date +%s%N)
as_kid kill -STOP "$pid"
ms=$(lock_back "$pid" 10 "$now") || fail "the stopped Tavrin was not replaced within 10 s"
echo "   back after $ms ms"
kill -0 "$pid" 2>/dev/null && fail "the stopped Tavrin was left running"

step "the service restarts (an upgrade): the session's Tavrin goes on and is still guarded"
pid=$(kid_tavrin)
starts=$(grep -c "^StartUnit" "$work/systemd.log")
pkill -x tavrind
wait_until "! pgrep -x tavrind" 5 || fail "tavrind did not stop"
start_service 2
sleep 10  # longer than a Tavrin of before has to be found again
[ "$(kid_tavrin)" = "$pid" ] || fail "the restart of the service replaced the session's Tavrin"
[ "$(grep -c "^StartUnit" "$work/systemd.log")" = "$starts" ] || fail "the restart started another Tavrin"
now=$(date +%s%N)
as_kid kill -9 "$pid"
ms=$(lock_back "$pid" 2 "$now") || fail "after the restart, no new lock within 2 s of kill -9"
echo "   back after $ms ms"

step "a loop that kills Tavrin as soon as it appears ends the session through logind"
as_kid bash -c 'while :; do pkill -9 -x Tavrin; sleep 0.05; done' &
wait_until "ended_session g1" 20 || fail "the session was not ended"
grep -q "again (4 times within a minute): the session is ended" "$work/tavrind.log" ||
  fail "the guard did not log why it ended the session"
stop_session

step "logind refuses the end (polkit says no): the session is locked meanwhile and its end asked again"
echo 'polkit.addRule(function(action) { if (action.id == "org.freedesktop.login1.manage") return polkit.Result.NO; });' \
  >/etc/polkit-1/rules.d/00-test-refuse.rules
sleep 1  # polkitd reads its rules again
start_session g4
lock_back none 10 "$started" >/dev/null || fail "no lock in session g4"
as_kid bash -c 'while :; do pkill -9 -x Tavrin; sleep 0.05; done' &
wait_until "grep -qx 'refused TerminateSession g4' '$work/logind.log'" 20 || fail "the end was not refused"
wait_until "grep -qx 'LockSession g4' '$work/logind.log'" 5 || fail "the refused session was not locked"
grep -q "session g4 could not be ended; it is locked through logind" "$work/tavrind.log" ||
  fail "the guard did not say what it did"
rm /etc/polkit-1/rules.d/00-test-refuse.rules
wait_until "ended_session g4" 15 || fail "the end was not asked again once allowed"
stop_session

step "the session's owner tells logind another display: the session is ended, no Tavrin starts there"
start_session g5
lock_back none 10 "$started" >/dev/null || fail "no lock in session g5"
busctl --system call org.freedesktop.login1 /org/freedesktop/login1 \
  org.freedesktop.login1.Manager SetSessionDisplay ss g5 :68
as_kid pkill -9 -x Tavrin
wait_until "ended_session g5" 10 || fail "the session that named another display was not ended"
grep -q "tavrin-session@g5_[0-9]*_68" "$work/systemd.log" && fail "Tavrin was started on the other display"
stop_session

step "a Wayland session whose compositor Tavrin cannot lock (account mode): warnings as notifications, its time charged, locked and ended"
kim=$(echo kpw | tavrinctl users add kim --level User) || fail "the Tavrin user kim was not added"
tavrinctl limits set "$kim" 2 2 2 2 2 2 2 >/dev/null || fail "kim's limits were not set"
# The account's own session bus, and a real notification server on it (on an X display of its
# own) that records each notification it shows.
runtime=/run/user/$kid_uid
mkdir -p "$runtime" && chown "$kid:" "$runtime" && chmod 700 "$runtime"
as_kid dbus-daemon --session --address="unix:path=$runtime/bus" --fork --print-pid=1 >"$work/session-bus.pid"
pids+=("$(cat "$work/session-bus.pid")")
install -m 0755 /dev/stdin "$work/notice.sh" <<SCRIPT
#!/bin/sh
# dunst's script: appname summary body icon urgency
printf '%s|%s\n' "\$5" "\$3" >>"$work/notices.log"
SCRIPT
install -o "$kid" -m 0644 /dev/null "$work/notices.log"
printf '[global]\n    font = Monospace 8\n[tavrin]\n    appname = Tavrin\n    script = %s\n' \
  "$work/notice.sh" >"$work/dunstrc"
free_display
as_kid Xvfb ":$n" -screen 0 800x600x24 -nolisten tcp >"$work/xvfb-dunst.log" 2>&1 &
pids+=($!)
wait_until "DISPLAY=:$n xdpyinfo" 10 || fail "the notification server's display did not start"
as_kid env -i HOME="$kid_home" PATH=/usr/bin:/bin DISPLAY=":$n" \
  DBUS_SESSION_BUS_ADDRESS="unix:path=$runtime/bus" dunst -config "$work/dunstrc" >"$work/dunst.log" 2>&1 &
pids+=($!)
notifications_up() {
  as_kid dbus-send --bus="unix:path=$runtime/bus" --print-reply --dest=org.freedesktop.DBus \
    /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner string:org.freedesktop.Notifications |
    grep -q true
}
wait_until notifications_up 10 || fail "dunst did not start: $(cat "$work/dunst.log")"
noticed() { grep -qF "$1" "$work/notices.log"; }
# The session's compositor is a headless sway (Debian 12's 1.7, which offers no session lock
# either): it drives no display, so the launcher that the guard starts cannot tell it from one
# started inside the session, says so to the guard as that session's Tavrin would, and the guard
# rations the session in account mode.
printf 'xwayland disable\n' >"$work/sway.conf"
chmod 644 "$work/sway.conf"
as_kid env -i HOME="$kid_home" PATH=/usr/bin:/bin XDG_RUNTIME_DIR="$runtime" XDG_SESSION_ID=w1 \
  WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
  sway -c "$work/sway.conf" >"$work/sway.log" 2>&1 &
leader=$!
pids+=($leader)
compositor() { find "$runtime" -maxdepth 1 -type s -name 'wayland-[0-9]*' -printf '%f\n' | head -n1; }
wait_until '[ -n "$(compositor)" ]' 10 || fail "sway did not start: $(cat "$work/sway.log")"
busctl --system call org.freedesktop.login1 /org/freedesktop/login1 \
  org.freedesktop.login1.Manager AddSessionWithLeader susssu w1 "$kid_uid" "$kid" "" wayland "$leader"
started=$(date +%s)
# The first half minute is charged as the session starts (as at the lock): 1.5 minutes left, the
# 5-minute band's warning ("##" rounds 1.5 to 2). The launcher waits 10 s for a compositor first.
wait_until "noticed 'CRITICAL|You only have 2 minutes left to use today'" 30 ||
  fail "the first warning did not arrive as a critical notification: $(cat "$work/notices.log")"
grep -q "Tavrin in session w1 says it cannot lock the session's compositor" "$work/tavrind.log" ||
  fail "the journal does not say that Tavrin could not lock the session"
grep -q "session w1 of $kid is a wayland session, which Tavrin's lock cannot hold: guarded in account mode as Tavrin user kim" \
  "$work/tavrind.log" || fail "the journal does not say which mode the session got"
grep -q '^StartUnit tavrin-session@w1_[0-9]*_wayland' "$work/systemd.log" ||
  fail "Tavrin was not started in the Wayland session"
agent=$(pgrep -u "$kid" -x tavrin-agent) || fail "no agent runs in the session"
kill -9 "$agent"
wait_until "[ \$(grep -c '^StartUnit tavrin-agent@w1_' '$work/systemd.log') = 2 ] && pgrep -u $kid -x tavrin-agent" 15 ||
  fail "the killed agent was not started again"
wait_until "noticed 'You only have 1 minutes left to use today'" 40 ||
  fail "the 1-minute warning did not arrive: $(cat "$work/notices.log")"
listed=$(tavrinctl sessions) || fail "tavrinctl sessions failed"
grep -qP "^w1\t$kid\tkim\taccount\t1\tcounting$" <<<"$listed" || fail "tavrinctl sessions: $listed"
wait_until "grep -qx 'LockSession w1' '$work/logind.log'" 40 || fail "the session was not locked at its end"
locked=$(date +%s%N)
echo "   locked $(($(date +%s) - started)) s after the start (2 minutes allowed)"
wait_until "ended_session w1" 10 || fail "the session was not ended after the grace"
ms=$((($(date +%s%N) - locked) / 1000000))
echo "   ended $ms ms after the lock (grace 3 s)"
[ "$ms" -ge 2500 ] && [ "$ms" -le 5000 ] || fail "the end came $ms ms after the lock, not after the 3 s grace"
wait_until "noticed 'You have used all your available time for today.'" 5 ||
  fail "the end was not told: $(cat "$work/notices.log")"
used=$(tavrinctl usage get "$kim")
[ "$used" = 1.5 ] || fail "kim was charged $used minutes for a minute in front (each half paid as it begins)"

step "text sessions: charged and warned on their terminal, ended; with no time left, refused"
/usr/bin/python3 - "$kid_uid" "$work/tty" >"$work/pty.names" <<'PY' &
import os, select, sys, time
# Two terminals of the account; what is written to each is kept in tty1.log and tty2.log.
masters = {}
for n in (1, 2):
    master, slave = os.openpty()
    os.chown(os.ttyname(slave), int(sys.argv[1]), -1)
    print(os.ttyname(slave), flush=True)
    masters[master] = (slave, open(f"{sys.argv[2]}{n}.log", "ab", buffering=0))
end = time.time() + 90
while time.time() < end:
    for master in select.select(list(masters), [], [], 0.5)[0]:
        masters[master][1].write(os.read(master, 4096))
PY
pids+=($!)
wait_until "[ \$(wc -l <'$work/pty.names') = 2 ]" 5 || fail "no terminals for the text sessions"
text_session() {
  busctl --system call org.freedesktop.login1 /org/freedesktop/login1 \
    org.freedesktop.login1.Manager AddTextSession suss "$1" "$kid_uid" "$kid" "$(sed -n "$2p" "$work/pty.names")"
}
tavrinctl extra add "$kim" 1 >/dev/null || fail "no extra minute for kim"
text_session t1 1
# The half minute kim paid ahead in w1 is used first: the warning comes with the next charge.
wait_until "grep -q 'You only have 1 minutes left to use today' '$work/tty1.log'" 40 ||
  fail "the warning was not written to the text session's terminal"
wait_until "ended_session t1" 45 || fail "the text session was not ended when its time was over"
grep -q "You have used all your available time for today." "$work/tty1.log" ||
  fail "the end was not told on the terminal"
used=$(tavrinctl usage get "$kim")
[ "$used" = 2.5 ] || fail "the text session's half minutes were not charged: $used"
text_session t2 2
started=$(date +%s%N)
wait_until "grep -q 'You have used all your available time for today.' '$work/tty2.log'" 10 ||
  fail "the refusal was not written to the session's terminal"
wait_until "ended_session t2" 15 || fail "the refused text session was not ended"
ms=$((($(date +%s%N) - started) / 1000000))
echo "   refused session ended $ms ms after its start"
[ "$ms" -ge 9000 ] || fail "the refused session was ended before its person could read why ($ms ms)"

step "the account may not keep programs running without a session (lingering)"
# pkcheck: 1 is "not authorized" (the rule's answer); without the rule an account outside an
# active session would be asked for an administrator's password instead (2).
status=$(as_kid sh -c 'pkcheck --action-id org.freedesktop.login1.set-self-linger --process $$ >/dev/null 2>&1; echo $?')
[ "$status" = 1 ] || fail "polkit did not refuse the account lingering (pkcheck said $status)"

step "the service's account can start no unit but a session's Tavrin"
as_tavrin_bus() {
  runuser -u tavrin -- busctl --system call org.freedesktop.systemd1 /org/freedesktop/systemd1 \
    org.freedesktop.systemd1.Manager "$@" >/dev/null 2>&1
}
as_tavrin_bus StartTransientUnit 'ssa(sv)a(sa(sv))' planted.service fail 1 ExecStart 'a(sasb)' 1 \
  /bin/touch 2 touch /tmp/tavrin-planted false 0 && fail "the service's account started a transient unit"
as_tavrin_bus StartUnit ss ssh.service fail && fail "the service's account started another unit"
as_tavrin_bus StartUnit ss 'tavrin-session@g9.service' fail && fail "a session unit named otherwise started"
grep -q "refused StartTransientUnit planted.service" "$work/systemd.log" || fail "the transient start was not refused by polkit"
[ ! -e /tmp/tavrin-planted ] || { rm -f /tmp/tavrin-planted; fail "the planted unit ran"; }

step "session g2 hides the system autostart entry: locked all the same"
as_kid mkdir -p "$kid_home/.config/autostart"
printf '[Desktop Entry]\nType=Application\nName=Tavrin\nHidden=true\n' |
  as_kid tee "$kid_home/.config/autostart/tavrin.desktop" >/dev/null
start_session g2
ms=$(lock_back none 10 "$started") || fail "no lock within 10 s in a session that hides the autostart"
echo "   locked $ms ms after the session started"

step "a second session of the same account at the same time (g3): locked too, g2's Tavrin untouched"
display2=$display pid2=$(kid_tavrin)
start_session g3
wait_until "lock_window && [ \$(pgrep -u $kid -x Tavrin | wc -l) = 2 ]" 10 ||
  fail "no lock in a second session of the account"
kill -0 "$pid2" || fail "the second session ended the first one's Tavrin"
ended_session g2 && fail "the second session ended the first"
display3=$display
export DISPLAY=$display2 XAUTHORITY=$kid_home/.Xauthority-g2
lock_window >/dev/null || fail "the first session lost its lock"

step "an administrator's Exit stands the guard down for the session"
pid=$pid2
log_in boss s3cret
wait_until "visible '^Tavrin - .*Username: boss.*'" || fail "the administrator's login did not open the main window"
xdotool windowactivate --sync "$(xdotool search --onlyvisible --name '^Tavrin - .*Username: boss.*' | head -n1)" 2>/dev/null || true
xdotool key alt+x
wait_until "! kill -0 $pid" 10 || fail "Exit did not end Tavrin"
sleep $((7 + 3))
[ "$(pgrep -u "$kid" -x Tavrin | wc -l)" = 1 ] || fail "the guard started Tavrin again after the administrator's Exit"
DISPLAY=$display3 XAUTHORITY=$kid_home/.Xauthority-g3 lock_window >/dev/null ||
  fail "the Exit in one session unlocked the other"
ended_session g2 && fail "the guard ended the session after the administrator's Exit"
grep -q "an administrator ended Tavrin in session g2" "$work/tavrind.log" || fail "the stand-down was not logged"

step "a program of the account keeps the pointer from g3's new lock: the session is locked and ended"
export DISPLAY=$display3 XAUTHORITY=$kid_home/.Xauthority-g3
install -m 0755 "$1/grabprobe" "$work/grabprobe"
pid=$(kid_tavrin)
as_kid kill -9 "$pid"
as_kid "$work/grabprobe" hold 60000 pointer >"$work/holder.out" 2>&1 &
pids+=($!)
wait_until "grep -q held '$work/holder.out'" 5 || fail "the holder did not grab: $(cat "$work/holder.out")"
wait_until "grep -qx 'LockSession g3' '$work/logind.log'" 15 || fail "the session was not locked"
wait_until "ended_session g3" 15 || fail "the session was not ended"
grep -q "cannot hold the keyboard and pointer" "$work/tavrind.log" || fail "the guard did not say why"
grep -q "did not hold the keyboard and pointer again" "$work/tavrind.log" || fail "the end's cause was not logged"
stop_session
grep -q "s3cret" "$work/tavrind.log" && fail "the service logged a password"
exit 0
