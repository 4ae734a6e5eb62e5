#!/usr/bin/env bash
# The build refuses key settings it cannot trust, before anything is built.
#   test_configure.sh SOURCE_DIR KEY_DIR WORK_DIR
set -uo pipefail
src=$1 keys=$2 work=$3
key=$(sed -n 2p "$keys/installer.pub")
next=$(sed -n 2p "$keys/next.pub")
failures=0

configure() {
  rm -rf "$work/build"
  cmake -S "$src" -B "$work/build" -DINSTALLER_PUBLIC_KEY="$1" ${2:+-DMINIMUM_INSTALLER_VERSION=$2} >"$work/log" 2>&1
}

expect_refused() { # value, version, why
  if configure "$1" "$2"; then
    echo "FAIL accepted: $3"; failures=$((failures + 1))
  elif ! grep -q -E "INSTALLER_PUBLIC_KEY|MINIMUM_INSTALLER_VERSION" "$work/log"; then
    echo "FAIL refused without naming the setting: $3"; failures=$((failures + 1))
  else
    echo "ok   refused: $3"
  fi
}

expect_refused "" "" "no key"
expect_refused "$key,$next,$key" "" "three keys"
expect_refused "$key," "" "an empty second entry"
expect_refused "$key,${next:0:40}" "" "a second key cut short"
expect_refused "$key;$next" "" "a semicolon between the keys"
expect_refused "$key $next" "" "a blank between the keys"
expect_refused "$key" "1.x" "a version that is not numbers"
if configure "$key,$next" "2.10.1"; then
  echo "ok   accepted: current and next key, a dotted minimum version"
else
  echo "FAIL refused two good keys:"; grep -m3 -i error "$work/log"; failures=$((failures + 1))
fi
rm -rf "$work/build"
[ "$failures" -eq 0 ]
