#!/usr/bin/env bash
# Builds the Windows program twice from cold, as two throwaway users, each
# with a clone of this checkout (uncommitted changes included) and the
# dependency cache in their own home, in different time zones and locales,
# and compares the unsigned exes. Prints both SHA-256 digests (and how many
# files of the two caches differ); status 0 only when the exes are identical.
# Root only: it creates the users and removes them, their homes and everything
# they built afterwards. Takes as long as two builds of all the dependencies
# (run side by side).
#
#   tools/check-windows-build-two-users.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tools/lib.sh"
[ "$(id -u)" -eq 0 ] || { echo "Run as root: it creates and removes two users." >&2; exit 2; }
# Packages and the deb-src entry once, as root; the users' builds need none.
mapfile -t missing < <(missing_packages minisign)
[ ${#missing[@]} -eq 0 ] || apt_install "${missing[@]}"

# Names of different lengths: every path of the second build is longer.
users=("oirepro$$" "oireprobuilder$$")
zones=("UTC" "<-09>9")
locales=("C.UTF-8" "POSIX")
scratch=$(mktemp -d)
chmod 755 "$scratch"
pids=()
cleanup() {
  local pid user
  for pid in "${pids[@]}"; do kill -- "-$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  for user in "${users[@]}"; do
    id "$user" > /dev/null 2>&1 && userdel -r "$user" 2>/dev/null
  done
  rm -rf "$scratch"
}
trap cleanup EXIT
minisign -G -W -p "$scratch/key.pub" -s "$scratch/key.key" > /dev/null
key_line=$(sed -n 2p "$scratch/key.pub")

for i in 0 1; do
  user=${users[$i]}
  useradd -m -s /bin/bash "$user"
  home=$(getent passwd "$user" | cut -d: -f6)
  git clone -q --no-hardlinks "$root" "$home/src"
  git -C "$root" diff --binary HEAD | git -C "$home/src" apply --binary --allow-empty
  git -C "$root" ls-files -z --others --exclude-standard | tar -C "$root" -cf - --null -T - | tar -C "$home/src" -xf -
  chown -R "$user:$user" "$home/src"
  # A clean environment: HOME (and so the cache), time zone and locale are
  # the user's own; SOURCE_DATE_EPOCH is left to the build.
  setsid runuser -u "$user" -- env -i HOME="$home" USER="$user" PATH=/usr/local/bin:/usr/bin:/bin \
    TZ="${zones[$i]}" LANG="${locales[$i]}" INSTALLER_PUBLIC_KEY="$key_line" UPDATE_SERVER_HOST=updates.example.com \
    bash -c 'cd "$HOME/src" && time tools/build-windows.sh' > "$scratch/build-$i.log" 2>&1 &
  pids+=($!)
  # The second starts later: another second of the clock for everything.
  sleep 5
done
status=0
for i in 0 1; do
  wait "${pids[$i]}" || { status=$?; echo "the build of ${users[$i]} failed ($status):" >&2; tail -20 "$scratch/build-$i.log" >&2; }
done
pids=()
[ "$status" = 0 ] || exit 1
digests=()
for i in 0 1; do
  home=$(getent passwd "${users[$i]}" | cut -d: -f6)
  digests+=("$(sha256sum < "$home/src/build-windows/app/OnlineInstaller.exe" | cut -d' ' -f1)")
  echo "${users[$i]} (HOME=$home, TZ=${zones[$i]}, LANG=${locales[$i]}): ${digests[$i]}" \
    "built in $(sed -n 's/^real[[:space:]]*//p' "$scratch/build-$i.log")"
done
# For the record: the cached libraries themselves (the source trees aside).
caches=()
for i in 0 1; do caches+=("$(getent passwd "${users[$i]}" | cut -d: -f6)/.cache/onlineinstaller-windows"); done
diff -r -q --no-dereference --exclude=src "${caches[0]}" "${caches[1]}" > "$scratch/caches.diff" || true
echo "cached libraries: $(wc -l < "$scratch/caches.diff") files differ"
sed 's/^/  /' "$scratch/caches.diff"
if [ "${digests[0]}" = "${digests[1]}" ]; then
  echo "identical"
  exit 0
fi
echo "DIFFERENT"
exit 1
