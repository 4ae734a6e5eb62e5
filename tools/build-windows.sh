#!/usr/bin/env bash
# Cross-builds OnlineInstaller.exe, the 32-bit Windows GUI program, with
# mingw-w64 and static wxMSW, libusb, libcurl (schannel) and libsodium built
# from Debian's source packages. The built dependencies are cached outside the
# repository, keyed by everything that makes their bytes differ.
#
#   tools/build-windows.sh [--build-dir DIR] [--update-lock] [signing options] [-- extra cmake arguments]
# INSTALLER_PUBLIC_KEY, UPDATE_SERVER_HOST and UPDATE_SERVER_PORT are taken
# from the environment when set.
#
# Reproducible: one commit built with the same settings gives the same
# unsigned exe wherever, by whom and whenever it is built. The dependencies'
# Debian source packages are those recorded in tools/windows-deps.lock; when
# the archive offers others the build stops, unless --update-lock records them.
# ONLINEINSTALLER_WINDOWS_LOCK names another lock file (the smoke test uses a copy).
#
# Authenticode (osslsigncode, SHA-256), with the publisher's certificate:
#   --sign-pkcs12 FILE          a PKCS#12 file; its password in AUTHENTICODE_PASSWORD
#   --sign-cert FILE --sign-key FILE
#                               PEM or DER certificate (chain) and private key
#                               (a password, if any, in AUTHENTICODE_PASSWORD)
#   --timestamp URL             an RFC 3161 time-stamping server (optional)
#   --sign-ca FILE              the trusted roots (PEM) the signed exe is checked
#                               against (default: the system's)
# or the same in AUTHENTICODE_PKCS12, AUTHENTICODE_CERT, AUTHENTICODE_KEY,
# AUTHENTICODE_TIMESTAMP_URL and AUTHENTICODE_CA_FILE. The exe gets its final
# name only once signed, time-stamped when asked, and checked by
# `osslsigncode verify`. Without a certificate the exe is built unsigned.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tools/lib.sh"
build="$root/build-windows"
sign_pkcs12=${AUTHENTICODE_PKCS12:-}
sign_cert=${AUTHENTICODE_CERT:-}
sign_key=${AUTHENTICODE_KEY:-}
timestamp_url=${AUTHENTICODE_TIMESTAMP_URL:-}
sign_ca=${AUTHENTICODE_CA_FILE:-}
update_lock=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build=$2; shift 2 ;;
    --update-lock) update_lock=yes; shift ;;
    --sign-pkcs12) sign_pkcs12=$2; shift 2 ;;
    --sign-cert) sign_cert=$2; shift 2 ;;
    --sign-key) sign_key=$2; shift 2 ;;
    --timestamp) timestamp_url=$2; shift 2 ;;
    --sign-ca) sign_ca=$2; shift 2 ;;
    --) shift; break ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
# CMake and the staging paths below need it whole: a relative one would name
# another directory inside CMake's build tree.
build=$(realpath -m "$build")
if [ -n "$sign_pkcs12" ] && [ -n "$sign_cert$sign_key" ]; then
  echo "Give either --sign-pkcs12 or --sign-cert with --sign-key, not both." >&2
  exit 2
fi
if [ -n "$sign_cert$sign_key" ] && { [ -z "$sign_cert" ] || [ -z "$sign_key" ]; }; then
  echo "--sign-cert and --sign-key go together." >&2
  exit 2
fi
for f in "$sign_pkcs12" "$sign_cert" "$sign_key" "$sign_ca"; do
  [ -z "$f" ] || [ -r "$f" ] || { echo "cannot read $f" >&2; exit 2; }
done
signing=""
[ -n "$sign_pkcs12$sign_cert" ] && signing=yes
cache=${ONLINEINSTALLER_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/onlineinstaller-windows}
host=i686-w64-mingw32
jobs=$(nproc)

key_line=${INSTALLER_PUBLIC_KEY:-}
if [ -z "$key_line" ]; then
  echo "Set INSTALLER_PUBLIC_KEY to the publisher's minisign public key line (second line of minisign.pub)." >&2
  exit 1
fi

# Root is needed for the packages and apt-get's deb-src entry only: a normal
# user is told the commands and builds everything else, into the user's own
# cache, which that user's next builds reuse.
need=(g++-mingw-w64-i686 binutils-mingw-w64-i686 mingw-w64-i686-dev dpkg-dev cmake make pkg-config minisign
  autoconf automake libtool gettext)
[ -n "$signing" ] && need+=(osslsigncode ca-certificates)
mapfile -t missing < <(missing_packages "${need[@]}")
have_sources() { grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ || grep -rqs '^deb-src' /etc/apt/sources.list /etc/apt/sources.list.d/; }
# apt-get source reads the archive's source index: the machine's own entries
# again, as deb-src (no host name is written here).
if [ -f /etc/apt/sources.list.d/debian.sources ]; then
  deb_src=(sh -c "sed 's/^Types: deb\$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources > /etc/apt/sources.list.d/onlineinstaller-deb-src.sources")
else
  deb_src=(sh -c "sed -n 's/^deb /deb-src /p' /etc/apt/sources.list > /etc/apt/sources.list.d/onlineinstaller-deb-src.list")
fi
if [ ${#missing[@]} -gt 0 ] || ! have_sources; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "The Windows build needs root once, for packages only; run, then this script again as yourself:" >&2
    if ! have_sources; then
      echo "  sudo sh -c \"${deb_src[2]//\$/\\\$}\" && sudo apt-get update" >&2
      echo "  (a deb-src entry for apt-get source: the machine's own archive, see docs/windows.md)" >&2
    fi
    [ ${#missing[@]} -gt 0 ] && echo "  sudo apt-get install -y --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
  have_sources || "${deb_src[@]}"
  if [ ${#missing[@]} -gt 0 ]; then apt_install "${missing[@]}"; else apt_get update -qq; fi
fi

common="--host=$host --disable-shared --enable-static"
declare -A configure=(
  [libsodium]="$common"
  [libusb-1.0]="$common --disable-udev"
  [curl]="$common --with-schannel --without-zlib --without-brotli --without-zstd --without-libpsl \
    --without-libidn2 --without-nghttp2 --without-librtmp --without-libssh2 --disable-ldap --disable-ldaps \
    --disable-rtsp --disable-dict --disable-telnet --disable-tftp --disable-pop3 --disable-imap --disable-smtp \
    --disable-gopher --disable-mqtt --disable-smb --disable-ftp --disable-file --disable-manual --disable-docs \
    --enable-sspi --disable-ntlm-wb"
  [wxwidgets3.2]="--host=$host --disable-shared --with-msw --enable-unicode --disable-debug --disable-debug_flag \
    --disable-all-features --enable-threads --enable-streams --enable-file --enable-ffile --enable-stdpaths \
    --enable-datetime --enable-log --enable-intl --enable-msgdlg --enable-gauge --enable-stattext \
    --enable-button --enable-menus --enable-menubar --enable-regkey --enable-stopwatch --enable-ole \
    --enable-dataobj --enable-variant --enable-longlong --enable-textfile --enable-filesystem \
    --enable-dynlib --enable-dynamicloader --enable-wxdib --enable-fontenum --enable-fontmap --enable-image --enable-ico_cur --enable-tooltips --enable-timer \
    --enable-protocol-file \
    --without-zlib --without-libpng --without-libjpeg --without-libtiff --without-expat --without-regex \
    --without-liblzma --without-libcurl --without-opengl --enable-repro-build"
)
order=(libsodium libusb-1.0 curl wxwidgets3.2)

# --- Reproducibility ---------------------------------------------------------
# Nothing of the builder's environment reaches the bytes: not the collation
# (the order of generated lists), the time zone or the clock. The exe keeps no
# time (the linker writes no time stamp); SOURCE_DATE_EPOCH, the commit's time
# unless the caller sets it, is for any tool that would.
export LC_ALL=C TZ=UTC
if [ -z "${SOURCE_DATE_EPOCH:-}" ] && SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct 2>/dev/null); then
  export SOURCE_DATE_EPOCH
fi
lock_file=${ONLINEINSTALLER_WINDOWS_LOCK:-$root/tools/windows-deps.lock}

# What `apt-get source PKG` would fetch now: "VERSION DSC-NAME SHA256".
archive_source() {
  local pkg=$1 line name
  line=$(apt-get source --print-uris "$pkg" 2>/dev/null | grep -E "^'[^']*' [^ ]+\.dsc [0-9]+ SHA256:[0-9a-f]{64}$" | head -1)
  [ -n "$line" ] || return 1
  name=$(awk '{print $2}' <<<"$line")
  apt-cache showsrc "$pkg" | awk -v name="$name" -v sha="${line##*SHA256:}" '
    /^Version:/ { version = $2 }
    $1 == sha && $3 == name { print version, name, sha; exit }'
}

# Fills source_version, source_dsc and source_sha from the archive, checked
# against the lock file. A difference stops the build, which would not give
# the recorded program, unless --update-lock asks to record the new sources.
check_locked_sources() {
  declare -gA source_version source_dsc source_sha
  local pkg version name sha recorded changed=0
  for pkg in "${order[@]}"; do
    if ! read -r version name sha < <(archive_source "$pkg") || [ -z "$sha" ]; then
      echo "no source package $pkg in the apt sources: is their source index fetched (apt-get update)?" >&2
      exit 1
    fi
    source_version[$pkg]=$version source_dsc[$pkg]=$name source_sha[$pkg]=$sha
    recorded=$(awk -v p="$pkg" '$1 == p { print $2, $3 }' "$lock_file" 2>/dev/null || true)
    [ "$recorded" = "$version $sha" ] && continue
    changed=1
    if [ -z "$recorded" ]; then
      echo "$pkg: nothing recorded in $lock_file; the archive offers $version." >&2
    elif [ "${recorded% *}" != "$version" ]; then
      echo "$pkg changed: recorded ${recorded% *}, the archive now offers $version." >&2
    else
      echo "$pkg changed: $version is recorded with another .dsc (SHA-256 ${recorded#* }, now $sha)." >&2
    fi
  done
  [ "$changed" = 1 ] || return 0
  if [ -z "$update_lock" ]; then
    echo "A build from these sources differs from the one the recorded sources give." >&2
    echo "Run again with --update-lock to build from them and record them in $lock_file." >&2
    exit 1
  fi
  {
    echo "# The Debian source packages the Windows program's dependencies are built from:"
    echo "# package, version, SHA-256 of its .dsc (which holds the checksums of the rest)."
    echo "# Written by tools/build-windows.sh --update-lock."
    for pkg in "${order[@]}"; do echo "$pkg ${source_version[$pkg]} ${source_sha[$pkg]}"; done
  } > "$lock_file.new"
  mv "$lock_file.new" "$lock_file"
  echo "recorded the new sources in $lock_file: commit it with the change they bring"
}

# Builds one dependency in WORK/out and installs it into PREFIX. It is
# configured for the fixed prefix /deps/PKG (anything it keeps of its install
# path, such as wxINSTALL_PREFIX, names that) and __FILE__ and debug info name
# /build/PKG, so the libraries do not depend on the cache's path. What they
# keep of the time (wx's __DATE__) is their changelog entry's.
build_dependency() {
  local pkg=$1 work=$2 prefix=$3
  rm -rf "$work/out" "$work/stage" "$prefix"
  mkdir -p "$work/out"
  (
    cd "$work/out"
    # The posix-thread flavour of the toolchain, as for the program itself.
    export CC=$host-gcc-posix CXX=$host-g++-posix
    export CPPFLAGS="-ffile-prefix-map=$work/=/build/$pkg/"
    SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l ../tree/debian/changelog -STimestamp)
    export SOURCE_DATE_EPOCH
    [ -x ../tree/configure ] || (cd ../tree && autoreconf -fi > ../autoreconf.log 2>&1)
    # shellcheck disable=SC2086
    ../tree/configure --prefix="/deps/$pkg" ${configure[$pkg]} > configure.log 2>&1 || { tail -30 configure.log; exit 1; }
    make -j"$jobs" > make.log 2>&1 || { grep -m5 -B2 -A5 'error' make.log; exit 1; }
    make install DESTDIR="$work/stage" > install.log 2>&1 || { tail -20 install.log; exit 1; }
  )
  mv "$work/stage/deps/$pkg" "$prefix"
  rm -rf "$work/stage"
  touch "$prefix/.complete"
}

check_locked_sources
mkdir -p "$cache/src"
# Everything that makes a library's bytes differ keys its cached build: the
# source, the configure line, the toolchain's packages and the recipe itself.
toolchain=$(dpkg-query -W -f='${Package}=${Version} ' gcc-mingw-w64-i686-posix g++-mingw-w64-i686-posix \
  gcc-mingw-w64-i686-posix-runtime binutils-mingw-w64-i686 mingw-w64-i686-dev mingw-w64-common autoconf automake libtool)
recipe=$(declare -f build_dependency)
prefixes=()
prefix_maps=()
for pkg in "${order[@]}"; do
  version=${source_version[$pkg]}
  # Each library is independent of the others: one cached prefix each.
  prefix="$cache/$pkg-$(printf '%s\n' "$pkg=$version ${source_sha[$pkg]}" "${configure[$pkg]}" "$toolchain" "$recipe" |
    sha256sum | cut -c1-16)"
  prefixes+=("$prefix")
  # The program sees each library at the prefix it was configured for.
  prefix_maps+=("$prefix/=/deps/$pkg/")
  [ -f "$prefix/.complete" ] && continue
  work="$cache/src/${source_dsc[$pkg]%.dsc}"
  if [ ! -d "$work/tree" ] || ! (cd "$work" && echo "${source_sha[$pkg]}  ${source_dsc[$pkg]}" | sha256sum -c --quiet 2>/dev/null); then
    rm -rf "$work"
    mkdir -p "$work"
    (cd "$work" && apt-get source -qq --download-only "$pkg=$version" >/dev/null &&
      echo "${source_sha[$pkg]}  ${source_dsc[$pkg]}" | sha256sum -c --quiet &&
      dpkg-source -x --no-check "${source_dsc[$pkg]}" tree >/dev/null) || { echo "cannot fetch $pkg $version" >&2; exit 1; }
  fi
  echo "== building $pkg $version for $host"
  build_dependency "$pkg" "$work" "$prefix"
done
# The libraries are found where they are now, not at their configured prefix.
pkgconfig=$(printf '%s/lib/pkgconfig:' "${prefixes[@]}")
wx_prefix=${prefixes[3]}
wx_config=$(ls "$wx_prefix"/lib/wx/config/*)

mkdir -p "$build"
# CMake keeps what pkg-config said: a build directory configured against other
# builds of the libraries (another cache key) is configured afresh.
fresh=()
[ "$(cat "$build/.windows-prefixes" 2>/dev/null)" = "${prefixes[*]}" ] || fresh=(--fresh)
rm -f "$build/.windows-prefixes"
PKG_CONFIG_LIBDIR="${pkgconfig%:}" cmake "${fresh[@]}" -S "$root" -B "$build" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" -DOI_WINDOWS_PREFIX="$(IFS=';'; echo "${prefixes[*]}")" \
  -DOI_WINDOWS_PREFIX_MAP="$(IFS=';'; echo "${prefix_maps[*]}")" -DPKG_CONFIG_ARGN=--define-prefix \
  -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DwxWidgets_CONFIG_EXECUTABLE="$wx_config" -DwxWidgets_CONFIG_OPTIONS="--prefix=$wx_prefix" \
  -DINSTALLER_PUBLIC_KEY="$key_line" \
  -DUPDATE_SERVER_HOST="${UPDATE_SERVER_HOST:-updates.reruruv.example}" \
  -DUPDATE_SERVER_PORT="${UPDATE_SERVER_PORT:-80}" -DCMAKE_RUNTIME_OUTPUT_DIRECTORY="$build/staging" "$@" > "$build/cmake.log" 2>&1 || { cat "$build/cmake.log"; exit 1; }
echo "${prefixes[*]}" > "$build/.windows-prefixes"
exe="$build/app/OnlineInstaller.exe"
# The exe is linked and signed under staging names and takes its final name,
# where release scripts pick it up, only once it is what was asked for: a
# failed build or signing leaves nothing there. Linked afresh each time, so a
# signed exe is never the input of the next signing.
staging="$build/staging"
linked="$staging/OnlineInstaller.exe"
rm -f "$exe" "$linked" "$staging/OnlineInstaller.signed.exe"
PKG_CONFIG_LIBDIR="${pkgconfig%:}" cmake --build "$build" -j "$jobs"
# What a release publishes beside the signed exe, for tools/verify-windows-build.sh.
echo "SHA-256 of the unsigned exe: $(sha256sum < "$linked" | cut -d' ' -f1)"
if [ -z "$signing" ]; then
  mkdir -p "$(dirname "$exe")"
  mv "$linked" "$exe"
  echo "built $exe (unsigned: no Authenticode certificate given)"
  exit 0
fi
signed="$staging/OnlineInstaller.signed.exe"
signing_failed() {
  cat "$1" >&2
  rm -f "$signed"
  echo "signing failed: $2; nothing was written to $exe" >&2
  exit 1
}
# The password never appears on a command line: osslsigncode reads it from a
# descriptor.
credentials=(-pkcs12 "$sign_pkcs12")
[ -n "$sign_cert" ] && credentials=(-certs "$sign_cert" -key "$sign_key")
stamp=()
[ -n "$timestamp_url" ] && stamp=(-ts "$timestamp_url")
password=()
[ -n "${AUTHENTICODE_PASSWORD:-}" ] && password=(-readpass /dev/stdin)
printf '%s' "${AUTHENTICODE_PASSWORD:-}" |
  osslsigncode sign "${credentials[@]}" "${password[@]}" -h sha256 -n "Reruruv Driver Installer" \
    "${stamp[@]}" -in "$linked" -out "$signed" > "$build/sign.log" 2>&1 ||
  signing_failed "$build/sign.log" "osslsigncode sign${timestamp_url:+ (time stamp from $timestamp_url)}"
# What a user's Windows will check: the chain to a trusted root (the system's,
# or --sign-ca), the digest and, when asked for, the time stamp.
ca=()
[ -n "$sign_ca" ] && ca=(-CAfile "$sign_ca")
osslsigncode verify "${ca[@]}" -in "$signed" > "$build/verify.log" 2>&1 ||
  signing_failed "$build/verify.log" "osslsigncode verify refused the signed exe${sign_ca:+ (CA file $sign_ca)}"
mkdir -p "$(dirname "$exe")"
mv "$signed" "$exe"
rm -f "$linked"
echo "built $exe (Authenticode-signed, SHA-256${timestamp_url:+, time-stamped})"
