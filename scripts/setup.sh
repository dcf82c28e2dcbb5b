#!/usr/bin/env bash
# Installs every Debian package that the build, the tests, the benchmarks and the fuzzers need.
# Idempotent: only missing packages are installed, and the package lists are refreshed once.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang-format  # build
  libgtest-dev libgmock-dev                                 # tests
  openssh-server openssh-client sshfs fuse3                 # network data folder tests
  libxcb1-dev libxcb-xtest0-dev libxcb-xinput-dev libxcb-res0-dev libxcb-shape0-dev  # desktop adapters: every input master, client pids, shapes
  libsystemd-dev qt6-base-dev fonts-liberation               # the windows
  qt6-charts-dev libqt6opengl6-dev                          # the usage window's chart (its config needs OpenGL's)
  xvfb openbox xdotool x11-utils x11-apps imagemagick        # desktop tests, screenshots
  wmctrl xterm xinput                                       # the lock's escape tests
  procps passwd                                             # process and account tests
  dbus-daemon xserver-xephyr                                # system-service tests; trying Tavrin
  libmcrypt-dev                                             # cipher benchmark (comparison only)
  libsodium-dev libarchive-dev libcurl4-openssl-dev         # updates: signatures, packages, downloads
  curl openssl python3                                      # update tests: the site, its certificates
  cups-daemon cups-client poppler-utils                     # printing tests: a private CUPS
  clang libclang-rt-14-dev                                  # fuzzers
  dpkg-dev lintian dbus init-system-helpers polkitd         # the Debian package and its checks
  python3-xdg xauth                                         # installed-mode test: openbox-session's autostart, a cookie
  systemd                                                   # benchmark: the unit's exposure
  dunst                                                     # account mode: a real notification server
  libwayland-dev wayland-protocols libxkbcommon-dev qt6-wayland qt6-base-private-dev  # the Wayland lock
  mmdebstrap sway                                           # Wayland tests: a newer sway's root; one without the lock
  faketime                                                  # the usage history's test across midnight
  i3lock xsecurelock                                        # benchmark: lean lockers to compare idle costs with
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "setup: run as root to install: ${missing[*]}" >&2; exit 1; }
  sudo=sudo
fi
echo "setup: installing ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
