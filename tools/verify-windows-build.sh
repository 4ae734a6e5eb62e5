#!/usr/bin/env bash
# Checks a published OnlineInstaller.exe against this checkout: rebuilds the
# program unsigned with tools/build-windows.sh, removes the Authenticode
# signature from a copy of the published file and compares the two. Status 0
# only when they are byte for byte the same, 1 when they differ, 2 when
# nothing could be compared (the rebuild failed, say).
#
#   tools/verify-windows-build.sh [--build-dir DIR] PUBLISHED.exe [-- extra cmake arguments]
#
# The settings must be the release's: INSTALLER_PUBLIC_KEY, UPDATE_SERVER_HOST
# and UPDATE_SERVER_PORT in the environment, the same extra cmake arguments,
# and the checkout at the release's commit (its tools/windows-deps.lock names
# the dependencies' sources).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tools/lib.sh"
build="$root/build-windows-verify"
published=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build=$2; shift 2 ;;
    --) shift; break ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) [ -z "$published" ] || { echo "one published exe, please" >&2; exit 2; }; published=$1; shift ;;
  esac
done
[ -n "$published" ] || { echo "usage: $0 [--build-dir DIR] PUBLISHED.exe [-- extra cmake arguments]" >&2; exit 2; }
[ -r "$published" ] || { echo "cannot read $published" >&2; exit 2; }
mapfile -t missing < <(missing_packages osslsigncode)
if [ ${#missing[@]} -gt 0 ]; then
  [ "$(id -u)" -eq 0 ] || { echo "Run first: sudo apt-get install ${missing[*]}" >&2; exit 2; }
  apt_install "${missing[@]}"
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
if osslsigncode extract-signature -in "$published" -out "$scratch/signature" > /dev/null 2>&1; then
  osslsigncode remove-signature -in "$published" -out "$scratch/unsigned.exe" > "$scratch/remove.log" 2>&1 ||
    { cat "$scratch/remove.log" >&2; exit 2; }
else
  echo "$published carries no Authenticode signature: compared as it is"
  cp "$published" "$scratch/unsigned.exe"
fi

# Never signed: the rebuild is compared with what signing started from.
env -u AUTHENTICODE_PKCS12 -u AUTHENTICODE_CERT -u AUTHENTICODE_KEY \
  "$root/tools/build-windows.sh" --build-dir "$build" -- "$@" || { echo "The rebuild failed: nothing compared." >&2; exit 2; }
rebuilt="$build/app/OnlineInstaller.exe"
echo "published, signature removed: $(sha256sum < "$scratch/unsigned.exe" | cut -d' ' -f1)"
echo "rebuilt from this checkout:   $(sha256sum < "$rebuilt" | cut -d' ' -f1)"
if cmp -s "$scratch/unsigned.exe" "$rebuilt"; then
  echo "identical: $published is this checkout's program with these settings, plus a signature"
  exit 0
fi
echo "DIFFERENT: $published is not what this checkout builds with these settings" \
  "($(cmp -l "$scratch/unsigned.exe" "$rebuilt" 2>/dev/null | wc -l) bytes differ, sizes $(wc -c < "$scratch/unsigned.exe") and $(wc -c < "$rebuilt"))"
exit 1
