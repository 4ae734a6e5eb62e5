#!/usr/bin/env bash
# Installs the Debian packages that are missing for building and testing.
# As root it runs apt-get (waiting for another apt-get to finish); otherwise
# it prints the one command to run. Under the test command
# (ONLINEINSTALLER_NO_APT=1) it only says what is missing: everything the
# tests need is installed before the first one starts.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

packages=(
  cmake g++ make pkg-config python3
  libwxgtk3.2-dev libusb-1.0-0-dev libcurl4-openssl-dev libsodium-dev
  googletest libgtest-dev
  minisign umockdev libumockdev-dev
  xvfb xauth openbox xdotool wmctrl x11-utils nginx-light
  openssl python3-nacl faketime
  nftables iproute2
  squid apache2-utils
  imagemagick
  gettext fonts-ipafont-gothic fonts-wqy-microhei
)
case "${1:-}" in
  --with-fuzzing) packages+=(clang libclang-rt-14-dev) ;;
  --with-benchmarks) packages+=(curl time bc strace linux-perf) ;;
esac

mapfile -t missing < <(missing_packages "${packages[@]}")
[ ${#missing[@]} -eq 0 ] && exit 0

if [ -n "${ONLINEINSTALLER_NO_APT:-}" ]; then
  echo "Missing packages: ${missing[*]}. The test command installs what the tests need before" >&2
  echo "the first one starts; add them to the list in $0." >&2
  exit 1
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages. Install them with:" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
echo "Installing: ${missing[*]}"
apt_install "${missing[@]}"
