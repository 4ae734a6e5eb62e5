#!/usr/bin/env bash
# Installs the Debian packages that are missing for building and testing.
# As root it runs apt-get; otherwise it prints the one command to run.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

packages=(
  cmake g++ make pkg-config python3
  libwxgtk3.2-dev libusb-1.0-0-dev libcurl4-openssl-dev libsodium-dev
  googletest libgtest-dev
  minisign umockdev libumockdev-dev
  xvfb xauth openbox xdotool wmctrl x11-utils nginx-light
  openssl
  nftables iproute2
  squid apache2-utils
)
case "${1:-}" in
  --with-screenshots) packages+=(imagemagick) ;;
  --with-fuzzing) packages+=(clang libclang-rt-14-dev) ;;
  --with-benchmarks) packages+=(curl time bc strace linux-perf) ;;
esac

mapfile -t missing < <(missing_packages "${packages[@]}")
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages. Install them with:" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
echo "Installing: ${missing[*]}"
apt_install "${missing[@]}"
