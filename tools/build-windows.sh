#!/usr/bin/env bash
# Cross-builds OnlineInstaller.exe, the 32-bit Windows GUI program, with
# mingw-w64 and static wxMSW, libusb, libcurl (schannel) and libsodium built
# from Debian's source packages. The built dependencies are cached outside the
# repository, keyed by their versions and configure lines.
#
#   tools/build-windows.sh [--build-dir DIR] [signing options] [-- extra cmake arguments]
# INSTALLER_PUBLIC_KEY, UPDATE_SERVER_HOST and UPDATE_SERVER_PORT are taken
# from the environment when set.
#
# Authenticode (osslsigncode, SHA-256), with the publisher's certificate:
#   --sign-pkcs12 FILE          a PKCS#12 file; its password in AUTHENTICODE_PASSWORD
#   --sign-cert FILE --sign-key FILE
#                               PEM or DER certificate (chain) and private key
#                               (a password, if any, in AUTHENTICODE_PASSWORD)
#   --timestamp URL             an RFC 3161 time-stamping server (optional)
# or the same in AUTHENTICODE_PKCS12, AUTHENTICODE_CERT, AUTHENTICODE_KEY and
# AUTHENTICODE_TIMESTAMP_URL. Without a certificate the exe is built unsigned.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tools/lib.sh"
build="$root/build-windows"
sign_pkcs12=${AUTHENTICODE_PKCS12:-}
sign_cert=${AUTHENTICODE_CERT:-}
sign_key=${AUTHENTICODE_KEY:-}
timestamp_url=${AUTHENTICODE_TIMESTAMP_URL:-}
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build=$2; shift 2 ;;
    --sign-pkcs12) sign_pkcs12=$2; shift 2 ;;
    --sign-cert) sign_cert=$2; shift 2 ;;
    --sign-key) sign_key=$2; shift 2 ;;
    --timestamp) timestamp_url=$2; shift 2 ;;
    --) shift; break ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
if [ -n "$sign_pkcs12" ] && [ -n "$sign_cert$sign_key" ]; then
  echo "Give either --sign-pkcs12 or --sign-cert with --sign-key, not both." >&2
  exit 2
fi
if [ -n "$sign_cert$sign_key" ] && { [ -z "$sign_cert" ] || [ -z "$sign_key" ]; }; then
  echo "--sign-cert and --sign-key go together." >&2
  exit 2
fi
for f in "$sign_pkcs12" "$sign_cert" "$sign_key"; do
  [ -z "$f" ] || [ -r "$f" ] || { echo "cannot read $f" >&2; exit 2; }
done
signing=""
[ -n "$sign_pkcs12$sign_cert" ] && signing=yes
cache=${ONLINEINSTALLER_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/onlineinstaller-windows}
host=i686-w64-mingw32
jobs=$(nproc)

need=(g++-mingw-w64-i686 binutils-mingw-w64-i686 mingw-w64-i686-dev dpkg-dev cmake make pkg-config minisign
  autoconf automake libtool)
[ -n "$signing" ] && need+=(osslsigncode)
mapfile -t missing < <(missing_packages "${need[@]}")
have_sources() { grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ || grep -qs '^deb-src' /etc/apt/sources.list; }
if [ ${#missing[@]} -gt 0 ] || ! have_sources; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "Needs root once: packages (${missing[*]:-none}) and a deb-src entry for apt-get source." >&2
    echo "Run: sudo $0" >&2
    exit 1
  fi
  if ! have_sources; then
    # The machine's own archive, as source: no host name is written here.
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
      > /etc/apt/sources.list.d/onlineinstaller-deb-src.sources
  fi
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
    --disable-ntlm --disable-ntlm-wb --disable-kerberos-auth --disable-negotiate-auth"
  [wxwidgets3.2]="--host=$host --disable-shared --with-msw --enable-unicode --disable-debug --disable-debug_flag \
    --disable-all-features --enable-threads --enable-streams --enable-file --enable-ffile --enable-stdpaths \
    --enable-datetime --enable-log --enable-intl --enable-msgdlg --enable-gauge --enable-stattext \
    --enable-button --enable-menus --enable-menubar --enable-regkey --enable-stopwatch --enable-ole \
    --enable-dataobj --enable-variant --enable-longlong --enable-textfile --enable-filesystem \
    --enable-dynlib --enable-dynamicloader --enable-wxdib --enable-fontenum --enable-fontmap --enable-image --enable-ico_cur --enable-tooltips --enable-timer \
    --enable-protocol-file \
    --without-zlib --without-libpng --without-libjpeg --without-libtiff --without-expat --without-regex \
    --without-liblzma --without-libcurl --without-opengl"
)
order=(libsodium libusb-1.0 curl wxwidgets3.2)

mkdir -p "$cache/src"
compiler=$($host-g++-posix --version | head -1)
prefixes=()
for pkg in "${order[@]}"; do
  version=$(apt-cache showsrc "$pkg" | sed -n 's/^Version: //p' | head -1)
  [ -n "$version" ] || { echo "no source package $pkg" >&2; exit 1; }
  # Each library is independent of the others: one cached prefix each.
  prefix="$cache/$pkg-$(printf '%s' "$pkg=$version ${configure[$pkg]} $compiler" | sha256sum | cut -c1-16)"
  prefixes+=("$prefix")
  [ -f "$prefix/.complete" ] && continue
  work="$cache/src/$pkg"
  if [ ! -d "$work/tree" ]; then
    rm -rf "$work"
    mkdir -p "$work"
    (cd "$work" && apt-get source -qq --download-only "$pkg" >/dev/null && dpkg-source -x --no-check ./*.dsc tree >/dev/null)
  fi
  echo "== building $pkg $version for $host"
  rm -rf "$work/out" "$prefix"
  mkdir -p "$work/out" "$prefix"
  (
    cd "$work/out"
    # The posix-thread flavour of the toolchain, as for the program itself.
    export CC=$host-gcc-posix CXX=$host-g++-posix
    [ -x ../tree/configure ] || (cd ../tree && autoreconf -fi > ../autoreconf.log 2>&1)
    # shellcheck disable=SC2086
    ../tree/configure --prefix="$prefix" ${configure[$pkg]} > configure.log 2>&1 || { tail -30 configure.log; exit 1; }
    make -j"$jobs" > make.log 2>&1 || { grep -m5 -B2 -A5 'error' make.log; exit 1; }
    make install > install.log 2>&1 || { tail -20 install.log; exit 1; }
  )
  touch "$prefix/.complete"
done
pkgconfig=$(printf '%s/lib/pkgconfig:' "${prefixes[@]}")
wx_prefix=${prefixes[3]}

key_line=${INSTALLER_PUBLIC_KEY:-}
if [ -z "$key_line" ]; then
  echo "Set INSTALLER_PUBLIC_KEY to the publisher's minisign public key line (second line of minisign.pub)." >&2
  exit 1
fi
mkdir -p "$build"
PKG_CONFIG_LIBDIR="${pkgconfig%:}" cmake -S "$root" -B "$build" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" -DOI_WINDOWS_PREFIX="$(IFS=';'; echo "${prefixes[*]}")" \
  -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DwxWidgets_CONFIG_EXECUTABLE="$wx_prefix/bin/wx-config" \
  -DINSTALLER_PUBLIC_KEY="$key_line" \
  -DUPDATE_SERVER_HOST="${UPDATE_SERVER_HOST:-updates.reruruv.example}" \
  -DUPDATE_SERVER_PORT="${UPDATE_SERVER_PORT:-80}" "$@" > "$build/cmake.log" 2>&1 || { cat "$build/cmake.log"; exit 1; }
exe="$build/app/OnlineInstaller.exe"
# Linked afresh each time: a signed exe is never the input of the next signing.
rm -f "$exe"
PKG_CONFIG_LIBDIR="${pkgconfig%:}" cmake --build "$build" -j "$jobs"
if [ -z "$signing" ]; then
  echo "built $exe (unsigned: no Authenticode certificate given)"
  exit 0
fi
# The password never appears on a command line: osslsigncode reads it from a
# descriptor.
credentials=(-pkcs12 "$sign_pkcs12")
[ -n "$sign_cert" ] && credentials=(-certs "$sign_cert" -key "$sign_key")
stamp=()
[ -n "$timestamp_url" ] && stamp=(-ts "$timestamp_url")
password=()
[ -n "${AUTHENTICODE_PASSWORD:-}" ] && password=(-readpass /dev/stdin)
rm -f "$exe.signed"
printf '%s' "${AUTHENTICODE_PASSWORD:-}" |
  osslsigncode sign "${credentials[@]}" "${password[@]}" -h sha256 -n "Reruruv Driver Installer" \
    "${stamp[@]}" -in "$exe" -out "$exe.signed" > "$build/sign.log" 2>&1 || { cat "$build/sign.log" >&2; exit 1; }
mv "$exe.signed" "$exe"
echo "built $exe (Authenticode-signed, SHA-256${timestamp_url:+, time-stamped})"
