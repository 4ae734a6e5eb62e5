#!/usr/bin/env bash
# The build refuses key and version settings it cannot trust, before
# anything is built, and takes the program's version from git or the
# setting; and the key generation and Linux build blocks of the README (or
# docs/), run as written in a fresh copy of the clone, make a working program
# that names its commit and leave no secret where git would add it.
#   test_configure.sh SOURCE_DIR KEY_DIR WORK_DIR [keys|readme]   (default both)
set -uo pipefail
src=$1 keys=$2 work=$3 only=${4:-}
key=$(sed -n 2p "$keys/installer.pub")
next=$(sed -n 2p "$keys/next.pub")
failures=0

configure() { # key, minimum version, more cmake arguments
  rm -rf "$work/build"
  cmake -S "$src" -B "$work/build" -DINSTALLER_PUBLIC_KEY="$1" ${2:+-DMINIMUM_INSTALLER_VERSION=$2} "${@:3}" >"$work/log" 2>&1
}

expect_refused() { # value, version, why, more cmake arguments
  if configure "$1" "$2" "${@:4}"; then
    echo "FAIL accepted: $3"; failures=$((failures + 1))
  elif ! grep -q -E "INSTALLER_PUBLIC_KEY|MINIMUM_INSTALLER_VERSION|PROGRAM_VERSION" "$work/log"; then
    echo "FAIL refused without naming the setting: $3"; failures=$((failures + 1))
  else
    echo "ok   refused: $3"
  fi
}

if [ "$only" != readme ]; then
expect_refused "" "" "no key"
expect_refused "$key,$next,$key" "" "three keys"
expect_refused "$key," "" "an empty second entry"
expect_refused "$key,${next:0:40}" "" "a second key cut short"
expect_refused "$key;$next" "" "a semicolon between the keys"
expect_refused "$key $next" "" "a blank between the keys"
expect_refused "$key" "1.x" "a version that is not numbers"
expect_refused "$key" "" "a program version with a blank" "-DPROGRAM_VERSION=1.4 beta"
expect_refused "$key" "" "a program version with a quote" '-DPROGRAM_VERSION=1.4"'
if configure "$key,$next" "2.10.1"; then
  echo "ok   accepted: current and next key, a dotted minimum version"
else
  echo "FAIL refused two good keys:"; grep -m3 -i error "$work/log"; failures=$((failures + 1))
fi
# The version as configured: the setting, else git's description of the
# checkout, else a plain word where git knows of none.
expect_version() { # what, version, cmake arguments
  if configure "$key" "" "${@:3}" && grep -qx -- "-- OnlineInstaller version $2" "$work/log"; then
    echo "ok   program version $1: $2"
  else
    echo "FAIL program version $1: not $2:"; grep -m3 -E -i "error|OnlineInstaller version" "$work/log"
    failures=$((failures + 1))
  fi
}
expect_version "set" "1.4.0-rc1" -DPROGRAM_VERSION=1.4.0-rc1
expect_version "from git" "$(git -C "$src" describe --always --dirty --abbrev=12)"
GIT_DIR=$work/no-repository expect_version "without git" unversioned
rm -rf "$work/build"
fi

# The first sh block holding the given text, as written, in the README or
# else in docs/, wherever a heading has moved it.
readme_block() {
  awk -v text="$1" '$0 == "```sh" { inside = 1; block = ""; next }
    inside && $0 == "```" { if (index(block, text)) { printf "%s", block; exit } inside = 0; next }
    inside { block = block $0 "\n" }' "$src/README.md" "$src"/docs/*.md
}
readme_case() {
  local keygen building clone="$work/clone" home="$work/home"
  keygen=$(readme_block "minisign -G")
  building=$(readme_block "cmake -S")
  [ -n "$keygen" ] && [ -n "$building" ] || { echo "no key generation or Building block in the README or docs/"; return 1; }
  rm -rf "$clone" "$home"
  mkdir -p "$clone" "$home"
  # The files a clone has, as they are now; a repository of its own to ask
  # what git would add.
  (cd "$src" && git ls-files -z | tar --null -T - -cf -) | tar -xf - -C "$clone"
  git -C "$clone" init -q && git -C "$clone" add -A && git -C "$clone" -c user.name=t -c user.email=t@t commit -qm fresh
  # minisign asks for the secret key's password twice; no terminal here.
  (cd "$clone" && printf 'a password\na password\n' | HOME=$home bash -euo pipefail -c "$keygen") \
    > "$work/keygen.log" 2>&1 || { echo "key generation failed:"; tail -5 "$work/keygen.log"; return 1; }
  [ -f "$home/.minisign/minisign.key" ] && [ -f "$clone/minisign.pub" ] ||
    { echo "the key pair is not where the README says"; return 1; }
  (cd "$clone" && HOME=$home CMAKE_BUILD_PARALLEL_LEVEL=$(nproc) bash -euo pipefail -c "$building") \
    > "$work/building.log" 2>&1 || { echo "the Building block failed:"; tail -15 "$work/building.log"; return 1; }
  [ -x "$clone/build/app/OnlineInstaller" ] || { echo "no build/app/OnlineInstaller"; return 1; }
  # It names the commit it was built from, with no display.
  local version
  version=$(env -u DISPLAY -u WAYLAND_DISPLAY "$clone/build/app/OnlineInstaller" --version | head -1)
  [ "$version" = "OnlineInstaller $(git -C "$clone" describe --always --dirty --abbrev=12)" ] ||
    { echo "--version says \"$version\", not the clone's commit"; return 1; }
  # The program holds the public key just made.
  grep -q "$(sed -n 2p "$clone/minisign.pub")" "$clone/build/CMakeCache.txt" ||
    { echo "the build does not trust the new key"; return 1; }
  # Secrets that land in the clone anyway stay out of a commit.
  cp "$home/.minisign/minisign.key" "$clone/minisign.key"
  touch "$clone/signer.p12" "$clone/signer.pfx" "$clone/code-signing.key"
  local added
  added=$(git -C "$clone" add -A --dry-run | tr '\n' ' ')
  [ "$added" = "add 'minisign.pub' " ] || { echo "git add would take: $added"; return 1; }
}
if [ "$only" != keys ]; then
  if readme_case; then
    echo "ok   the README's key generation and Building blocks, as written, in a fresh clone"
  else
    echo "FAIL the README's key generation and Building blocks"; failures=$((failures + 1))
  fi
  rm -rf "$work/clone" "$work/home"
fi
[ "$failures" -eq 0 ]
