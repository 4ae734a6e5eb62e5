#!/usr/bin/env bash
# Builds OnlineInstaller.exe for a loopback update server, Authenticode-signs
# it with a throwaway test certificate and runs it under Wine on a private
# display: a full run to the start of a signed Windows test installer, the
# server-down path, a run with DLLs planted beside the exe, a run while
# another program attacks the downloaded file, runs through the proxies of
# the Internet Options (a manual one, NTLM, an automatic configuration
# script), https downloads with the flags the exe hands schannel, a layout and
# a run from it, and a download given up and taken up by the next run. Checks
# the executable's format, imports, signature and resources, and that a clean
# rebuild elsewhere gives the same bytes. Wine runs with a home, XDG
# directories and a temporary directory of the test's own: nothing of it can
# reach /tmp or the user's home. Needs
# about 4 GB of free disk for the toolchain, Wine and the Windows libraries;
# says so and skips when there is less.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tools/lib.sh"
work=${BUILD_DIR:-$root/build-windows-smoke}
free_kb=$(df -Pk "$root" | awk 'NR==2 {print $4}')
if [ "$free_kb" -lt 4000000 ]; then
  echo "SKIPPED: the Windows build and Wine smoke test need about 4 GB free; $((free_kb / 1024)) MB here."
  exit 0
fi

# In /tmp, which others may use for Wine meanwhile, what would be this
# prefix's server directory: Debian's wine-XXXXXX (the prefix's "wineserver"
# file names it) and upstream's .wine-UID/server-DEVICE-INODE. Only this
# prefix's own are looked for, so another Wine on the machine cannot fail the
# check.
prefix_server_left() {
  local prefix="$work/wineprefix" name candidate
  [ -d "$prefix" ] || return 0
  name=$(cat "$prefix/wineserver" 2>/dev/null || true)
  for candidate in ${name:+"/tmp/$name"} \
    "/tmp/.wine-$(id -u)/$(printf 'server-%x-%x' "0x$(stat -c %D "$prefix")" "$(stat -c %i "$prefix")")"; do
    [ ! -e "$candidate" ] || echo "$candidate"
  done
}
mkdir -p "$work"

"$root/tools/install-deps.sh"
# winbind: Samba's ntlm_auth, through which Wine's SSPI speaks NTLM. locales:
# the definitions a private German locale is made from.
mapfile -t missing < <(missing_packages icoutils wine osslsigncode openssl wine32:i386 winbind locales)
if [ ${#missing[@]} -gt 0 ]; then
  [ "$(id -u)" -eq 0 ] || { echo "Run once as root: dpkg --add-architecture i386 && apt-get install ${missing[*]}" >&2; exit 1; }
  dpkg --add-architecture i386
  apt_install "${missing[@]}"
fi

ensure_key_pair "$work/keys" smoke
# A throwaway code-signing certificate, made afresh for each run.
rm -rf "$work/sign"
mkdir -p "$work/sign"
openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -nodes -subj "/CN=OnlineInstaller throwaway test signer" \
  -addext "extendedKeyUsage=codeSigning" -addext "keyUsage=digitalSignature" \
  -keyout "$work/sign/key.pem" -out "$work/sign/cert.pem" 2>/dev/null
sign_password=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
openssl pkcs12 -export -inkey "$work/sign/key.pem" -in "$work/sign/cert.pem" -out "$work/sign/signer.p12" \
  -passout "pass:$sign_password"
port=$(free_port)
# The program is tested with the sources the archive offers now, recorded in
# a copy of the lock: a security update of a library is no fault of the
# program's. The lock's own refusal is checked on a clone below.
cp "$root/tools/windows-deps.lock" "$work/deps.lock"
export ONLINEINSTALLER_WINDOWS_LOCK="$work/deps.lock"
# As a release is built: SOURCE_DATE_EPOCH set to the commit's time.
build_signed() {
  AUTHENTICODE_PASSWORD=$sign_password INSTALLER_PUBLIC_KEY=$(sed -n 2p "$work/keys/smoke.pub") \
    UPDATE_SERVER_HOST=127.0.0.1 UPDATE_SERVER_PORT=$port TZ=UTC SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct) \
    "$root/tools/build-windows.sh" --build-dir "$work/build" --sign-pkcs12 "$work/sign/signer.p12" \
    --sign-ca "$work/sign/cert.pem" --update-lock "$@"
}
exe="$work/build/app/OnlineInstaller.exe"
# A signing that cannot finish (a time-stamping server where nothing listens)
# must leave nothing where the signed exe belongs, not even an earlier build.
mkdir -p "$(dirname "$exe")"
echo "an earlier build" > "$exe"
if build_signed --timestamp "http://127.0.0.1:$(free_port)/" > "$work/failed-signing.log" 2>&1; then
  failed_signing="status 0"
else
  failed_signing="status $?, left: $(ls "$exe" "$work/build/staging/"*.signed.exe 2>/dev/null | tr '\n' ' ' || true)"
fi
build_signed | tee "$work/build.out"

failures=0
passed=0
check() { if "$@"; then echo "ok: $label"; passed=$((passed + 1)); else echo "FAILED: $label"; failures=$((failures + 1)); fi; }

label="a failed signing (time-stamping server unreachable) fails and leaves no OnlineInstaller.exe: $failed_signing"
check bash -c "[ '$failed_signing' = 'status 1, left: ' ] && tail -1 '$work/failed-signing.log' | grep -q '^signing failed: '"
label="PE32 GUI executable"
check bash -c "file '$exe' | grep -q 'PE32 executable (GUI) Intel 80386'"
# The loader resolves static imports before any of our code runs, searching
# the exe's folder first for anything not a KnownDLL: only KnownDLLs of every
# supported Windows (7 and later) and comctl32 (bound by the manifest to the
# system's side-by-side copy). Everything else is delay-loaded.
known="advapi32|clbcatq|combase|comdlg32|difxapi|gdi32|gdiplus|imagehlp|imm32|kernel32|lpk|msctf|msvcrt|normaliz|nsi"
known+="|ole32|oleaut32|psapi|rpcrt4|sechost|setupapi|shell32|shlwapi|user32|usp10|wldap32|ws2_32"
i686-w64-mingw32-objdump -p "$exe" | sed -n 's/^.*DLL Name: //p' | tr 'A-Z' 'a-z' > "$work/static-imports.txt"
label="static imports only KnownDLLs and comctl32: $(tr '\n' ' ' < "$work/static-imports.txt")"
check bash -c "[ -s '$work/static-imports.txt' ] && ! grep -vxE '($known|comctl32)\.dll' '$work/static-imports.txt'"

label="Authenticode signature (SHA-256) verifies against the test certificate"
check bash -c "osslsigncode verify -CAfile '$work/sign/cert.pem' -in '$exe' > '$work/verify.log' 2>&1 && grep -q 'Message digest algorithm  : SHA256' '$work/verify.log'"
# One byte of the code section flipped after signing.
python3 - "$exe" "$work/flipped.exe" <<'PY'
import struct, sys
data = bytearray(open(sys.argv[1], "rb").read())
pe = struct.unpack_from("<I", data, 0x3C)[0]
first_section = pe + 24 + struct.unpack_from("<H", data, pe + 20)[0]
raw_size, raw_offset = struct.unpack_from("<II", data, first_section + 16)
data[raw_offset + raw_size // 2] ^= 0xFF
open(sys.argv[2], "wb").write(data)
PY
label="the signature check fails on a byte flipped after signing"
check bash -c "! osslsigncode verify -CAfile '$work/sign/cert.pem' -in '$work/flipped.exe' > '$work/verify-flipped.log' 2>&1 && grep -q MISMATCH '$work/verify-flipped.log'"

# Reproducible: a clean build of the same sources in another directory and
# time zone, SOURCE_DATE_EPOCH left to the build, gives the unsigned bytes of
# the first; the signed exe without its signature is those bytes too. The
# libraries come from the cache: only the program is built again.
rebuild="$work/rebuild"
rm -rf "$rebuild"
git clone -q --shared "$root" "$rebuild/checkout"
# With what is not committed yet.
git -C "$root" diff --binary HEAD | git -C "$rebuild/checkout" apply --binary --allow-empty
git -C "$root" ls-files -z --others --exclude-standard | tar -C "$root" -cf - --null -T - | tar -C "$rebuild/checkout" -xf -
# A tool of the clone, as the second build runs: another time zone and
# SOURCE_DATE_EPOCH left to the build.
elsewhere() { # tool, arguments
  local tool=$1; shift
  env -u SOURCE_DATE_EPOCH -u ONLINEINSTALLER_WINDOWS_LOCK TZ='<+14>-14' INSTALLER_PUBLIC_KEY="$(sed -n 2p "$work/keys/smoke.pub")" \
    UPDATE_SERVER_HOST=127.0.0.1 UPDATE_SERVER_PORT=$port "$rebuild/checkout/tools/$tool" --build-dir "$rebuild/build" "$@"
}
# Sources other than the recorded ones stop the build before anything is
# built; --update-lock records the archive's and builds (the clean rebuild).
sed -i 's/^curl [^ ]* /curl 0.0-recorded /' "$rebuild/checkout/tools/windows-deps.lock"
elsewhere build-windows.sh > "$work/lock-refused.log" 2>&1 && refused=0 || refused=$?
label="a recorded source that the archive no longer offers stops the build, naming the change"
check bash -c "[ $refused = 1 ] && [ ! -e '$rebuild/build' ] &&
  grep -q '^curl changed: recorded 0.0-recorded, the archive now offers ' '$work/lock-refused.log'"
elsewhere build-windows.sh --update-lock > "$work/rebuild.log" 2>&1 && updated=0 || updated=$?
label="--update-lock records the archive's sources and builds"
check bash -c "[ $updated = 0 ] && cmp -s '$work/deps.lock' '$rebuild/checkout/tools/windows-deps.lock'"
verify() { elsewhere verify-windows-build.sh "$1" >> "$work/verify-build.log" 2>&1; }
: > "$work/verify-build.log"
verify "$exe" && verified=0 || verified=$?
unsigned_digest=$(sed -n 's/^SHA-256 of the unsigned exe: //p' "$work/build.out")
rebuilt_digest=$(sed -n 's/^SHA-256 of the unsigned exe: //p' "$work/rebuild.log")
label="a clean rebuild elsewhere (other directory, time zone, SOURCE_DATE_EPOCH) gives the same unsigned exe: $rebuilt_digest"
check test -n "$unsigned_digest" -a "$unsigned_digest" = "$rebuilt_digest"
label="the signed exe without its signature is the rebuild byte for byte (verify-windows-build.sh: status 0)"
check test "$verified" = 0
verify "$work/flipped.exe" && verified=0 || verified=$?
label="verify-windows-build.sh: status 1 for the signed exe with a byte flipped"
check test "$verified" = 1
rm -rf "$rebuild"

wrestool -l "$exe" > "$work/resources.txt"
# wx.rc adds the toolkit's own cursors, bitmaps and icons beside ours.
label="icon group MAINICON"
check grep -q -- "--type=14 --name='MAINICON'" "$work/resources.txt"
wrestool -x -t14 -n MAINICON "$exe" > "$work/mainicon.ico" 2>/dev/null || true
label="MAINICON holds ten images: 48/32/16 at 8 bits, 256/128/64/48/32/24/16 at 32 bits"
check bash -c "[ \"\$(icotool -l '$work/mainicon.ico' | sed -E 's/.*--width=([0-9]+) --height=[0-9]+ --bit-depth=([0-9]+).*/\1x\2/' | tr '\n' ' ')\" = '48x8 32x8 16x8 256x32 128x32 64x32 48x32 32x32 24x32 16x32 ' ]"
label="the program's own manifest, and only it"
wrestool -x --raw -t24 "$exe" > "$work/manifest.xml" 2>/dev/null || true
check bash -c "[ \$(grep -c -- '--type=24 ' '$work/resources.txt') = 1 ] && grep -q 'name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"' '$work/manifest.xml' && grep -q 'level=\"asInvoker\" uiAccess=\"false\"' '$work/manifest.xml' && [ \$(grep -c supportedOS '$work/manifest.xml') = 2 ]"
label="no version block"
check bash -c "! grep -q -- '--type=16 ' '$work/resources.txt'"

# The Windows helpers of the runs below.
mingw() { i686-w64-mingw32-gcc -O2 "$@"; }
mingw -mwindows -o "$work/ReruruvDriver.exe" "$root/tests/windows/test-installer.c"
mingw -mwindows -DIMPOSTOR -o "$work/impostor.exe" "$root/tests/windows/test-installer.c"
mingw -municode -o "$work/swap-attacker.exe" "$root/tests/windows/swap-attacker.c"
mingw -shared -o "$work/plant-marker.dll" "$root/tests/windows/plant-marker.c"
mingw -o "$work/window-texts.exe" "$root/tests/windows/window-texts.c" -lgdi32
# A signed test installer and the reference server with "#": an empty token
# finds a device whatever is attached (Wine's libusb lists none). A megabyte
# of padding after the image (the loader ignores it) and a rate limit make
# the download last long enough to be attacked.
head -c 1048576 /dev/zero >> "$work/ReruruvDriver.exe"
rm -rf "$work/served"
python3 "$root/tools/publish-release.py" --dir "$work/served" --devices "#"
python3 "$root/tools/publish-release.py" --dir "$work/served" --key "$work/keys/smoke.key" "$work/ReruruvDriver.exe" >/dev/null

# Unattended runs: the sites a quiet run meets. No supported device (a list
# that names none), a file whose bytes are not the signed ones, and an
# installer that exits 3010 and records its arguments; exit-status.exe reports
# a whole exit code (a Unix status under Wine keeps only 8 bits).
prepare_unattended() {
  mkdir -p "$work/u3010"
  mingw -municode -o "$work/exit-status.exe" "$root/tests/windows/exit-status.c"
  mingw -mwindows -DEXIT_CODE=3010 -o "$work/u3010/ReruruvDriver.exe" "$root/tests/windows/test-installer.c" -lshell32
  rm -rf "$work/served-nodevice" "$work/served-unverified" "$work/served-3010"
  python3 "$root/tools/publish-release.py" --dir "$work/served-nodevice" --devices "VID=1&PID=1"
  python3 "$root/tools/publish-release.py" --dir "$work/served-nodevice" --key "$work/keys/smoke.key" "$work/ReruruvDriver.exe" >/dev/null
  cp -r "$work/served" "$work/served-unverified"
  printf '\001' | dd of="$work/served-unverified/files/ReruruvDriver.exe" bs=1 seek=$(( $(stat -c %s "$work/ReruruvDriver.exe") - 1 )) conv=notrunc 2>/dev/null
  python3 "$root/tools/publish-release.py" --dir "$work/served-3010" --devices "#"
  python3 "$root/tools/publish-release.py" --dir "$work/served-3010" --key "$work/keys/smoke.key" "$work/u3010/ReruruvDriver.exe" >/dev/null
}
prepare_unattended

# Every DLL the exe imports or loads that is not a KnownDLL, by the names the
# program, the toolkit, libcurl and libusb ask for, and those system DLLs
# load on its behalf (dwmapi, propsys, userenv, schannel, ncrypt; WinHTTP's
# proxy auto-detection and PAC script, Winsock, SSPI's NTLM and Kerberos,
# libusb's hid, as WINEDEBUG=+loaddll shows them and Windows adds). Left to the
# import check: version and uxtheme, which Wine's own user32 loads into any
# GUI program, and shcore, which Wine's shlwapi imports (a KnownDLL on
# Windows, whose imports come from System32): under Wine, without KnownDLLs,
# a planted copy of those runs in any program before its first instruction.
planted=(bcrypt crypt32 oleacc winhttp iphlpapi secur32 security msimg32 dbghelp cfgmgr32 winusb libusbk libusb0
  usbdkhelper dwmapi propsys userenv schannel ncrypt dhcpcsvc jsproxy jscript dnsapi mswsock rasapi32 netapi32 sspicli
  msv1_0 kerberos hid)
rm -rf "$work/planted"
mkdir -p "$work/planted"
cp "$exe" "$work/planted/OnlineInstaller.exe"
for name in "${planted[@]}"; do cp "$work/plant-marker.dll" "$work/planted/$name.dll"; done
plant_overrides=$(IFS=,; echo "${planted[*]}")

# Wine writes menu entries, icons and MIME types into the home and its XDG
# directories, links the prefix's shell folders to the home, and keeps its
# server's socket directory in TMPDIR (Debian's Wine: TMPDIR/wine-XXXXXX,
# named in the prefix's "wineserver" file): all of them are the test's own,
# so nothing can reach the real home, and the menu builder does not run at
# all (each run that sets overrides of its own keeps that one). The builds
# are done by now: the Windows libraries' cache stays where it is.
rm -rf "$work/tmp"
mkdir -p "$work/home" "$work/tmp"
export WINEPREFIX="$work/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export HOME="$work/home" TMPDIR="$work/tmp"
export XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" XDG_CACHE_HOME="$work/home/.cache"
unset XDG_RUNTIME_DIR
cat > "$work/run-under-wine.sh" <<'INNER'
#!/usr/bin/env bash
# On the private display: set up Wine's virtual desktop, run the cases.
set -uo pipefail
exe=$1 work=$2 port=$3 root=$4 plant_overrides=$5
. "$root/tools/lib.sh"
# However the runs end, Wine's server and its services end with them.
trap 'wineserver -k 2>/dev/null; wineserver -w 2>/dev/null' EXIT
wine_desktop
temp=$(winepath -u "$(wine cmd /c echo %TEMP% 2>/dev/null | tr -d '\r')" 2>/dev/null)
echo "temp=$temp" > "$work/results"
connections='HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings\Connections'
wine reg delete "$connections" /v DefaultConnectionSettings /f >/dev/null 2>&1

wait_for_port() { for _ in $(seq 50); do python3 -c "import socket; socket.create_connection(('127.0.0.1', $1)).close()" 2>/dev/null && return; sleep 0.1; done; }
start_server() { # port, then update-server arguments
  local p=$1; shift
  python3 "$root/tools/update-server.py" "$work/served" --port "$p" "$@" >> "$work/server.log" 2>&1 &
  server=$!
  wait_for_port "$p"
}
stop_server() { kill "$server"; wait "$server" 2>/dev/null; }
# The started installer's marker, from the run's own private directory:
# "started=<directory> <marker>".
started() {
  local marker
  for _ in $(seq 100); do
    marker=$(ls "$temp"/OnlineInstaller-*/online.exe.started 2>/dev/null | head -1)
    [ -n "$marker" ] && break
    sleep 0.1
  done
  [ -n "$marker" ] || { echo "started=none"; return; }
  local dir
  dir=$(winepath -w "$(dirname "$marker")" 2>/dev/null | tr -d '\r')
  echo "started=$( [ "$(tr -d '\r' < "$marker")" = "args=none genuine cwd=$dir" ] && echo private-genuine || tr -d '\r' < "$marker")"
}
fresh_temp() { rm -rf "$temp"/online.exe* "$temp"/OnlineInstaller-*; }
# A full run: served, then the exit status and what was started.
full_run() { # name, exe[, keep: leave %TEMP% as it is]
  local name=$1 program=$2
  [ "${3:-}" = keep ] || fresh_temp
  : > "$work/served/requests.log"
  timeout 120 wine "$program" > "$work/$name.log" 2>&1
  echo "$name=$? $(started)" >> "$work/results"
  cp "$work/served/requests.log" "$work/$name.requests"
}

# What earlier runs left: the old fixed path and a directory of a run that
# is over; both are gone after the run.
fresh_temp
echo stale > "$temp/online.exe"
mkdir -p "$temp/OnlineInstaller-0123456789abcdef"
echo stale > "$temp/OnlineInstaller-0123456789abcdef/online.exe"
echo stale > "$temp/OnlineInstaller-0123456789abcdef/online.exe.log"
start_server "$port"
full_run full "$exe" keep
stop_server
echo "stale-left=$(cd "$temp" && ls -d online.exe OnlineInstaller-0123456789abcdef 2>/dev/null | tr '\n' ' ')" >> "$work/results"

# A run that must end at a warning box: the box dismissed like a user would,
# then the exit status and whether the box came.
boxed_run() { # name, exe
  timeout 120 wine "$2" > "$work/$1.log" 2>&1 &
  local program=$! box=no w
  for _ in $(seq 300); do
    if xdotool search --name '^Warning$' >/dev/null 2>&1; then
      box=yes
      sleep 0.5
      w=$(xdotool search --name '^Warning$' | head -1)
      xdotool windowactivate --sync "$w" key Return 2>/dev/null || xdotool key Return
      for _ in $(seq 20); do xdotool search --name '^Warning$' >/dev/null 2>&1 || break; sleep 0.2; xdotool key Return 2>/dev/null; done
      break
    fi
    sleep 0.1
  done
  wait "$program"
  echo "$1=$? box=$box" >> "$work/results"
}

# Server down: the warning, then status 0.
boxed_run down "$exe"

# A length past 4 GiB whose low 32 bits are the file's own length, then the
# file: refused before any byte is kept, in the 32-bit program too.
fresh_temp
start_server "$port" --length-offset 4294967296
boxed_run huge "$exe"
stop_server
echo "huge-left=$(ls "$temp"/OnlineInstaller-*/online.exe* 2>/dev/null | tr '\n' ' ') $(started)" >> "$work/results"

# Planted DLLs, each name told to prefer a native DLL as Windows does for any
# non-KnownDLL: none may be loaded. Proxy auto-detection on (Internet
# Options' DefaultConnectionSettings, PROXY_TYPE_DIRECT | PROXY_TYPE_AUTO_DETECT).
start_server "$port"
wine reg add "$connections" /v DefaultConnectionSettings /t REG_BINARY /f \
  /d "$(python3 -c 'import struct; print((struct.pack("<III", 0x46, 1, 9) + bytes(44)).hex())')" >/dev/null 2>&1
wineserver -w
WINEDLLOVERRIDES="$plant_overrides=n,b;$WINEDLLOVERRIDES" full_run planted "$work/planted/OnlineInstaller.exe"
wine reg delete "$connections" /v DefaultConnectionSettings /f >/dev/null 2>&1
stop_server
echo "planted-loaded=$(cd "$work/planted" && ls *.loaded 2>/dev/null | tr '\n' ' ')" >> "$work/results"

# Another program of the user keeps attacking online.exe while the download
# runs and until the installer has started.
start_server "$port" --rate 400000
fresh_temp
wine "$(winepath -w "$work/swap-attacker.exe")" "$(winepath -w "$work/impostor.exe")" \
  "$(winepath -w "$work/attack.txt")" 60 > "$work/attacker.log" 2>&1 &
attacker=$!
: > "$work/served/requests.log"
boxed_run attacked "$exe"
echo "attacked-start $(started)" >> "$work/results"
wait "$attacker"
echo "attack $(tr -d '\r' < "$work/attack.txt" 2>/dev/null)" >> "$work/results"
stop_server

# The proxy as Internet Options store it (DefaultConnectionSettings: magic
# 0x46, a counter, PROXY_TYPE_PROXY, then length-prefixed proxy, bypass list
# and script URL), no proxy variables, nothing listening on the program's
# port and an installer URL whose host only the proxy knows. "<-loopback>":
# the loopback address goes through the proxy too.
proxy_port=$(free_port)
upstream=$(free_port)
start_server "$upstream" --base-url "http://installers.proxied.invalid"
python3 "$root/tests/windows/logging-proxy.py" --port "$proxy_port" --upstream "$upstream" \
  --log "$work/proxy.log" > "$work/proxy.err" 2>&1 &
proxy=$!
: > "$work/proxy.log"
wait_for_port "$proxy_port"
settings_blob='
import struct, sys
field = lambda s: struct.pack("<I", len(s)) + s.encode()
blob = struct.pack("<III", 0x46, 1, 2) + field("127.0.0.1:" + sys.argv[1]) + field("<-loopback>") + field("") + bytes(32)
print(blob.hex())'
settings=$(python3 -c "$settings_blob" "$proxy_port")
wine reg add "$connections" /v DefaultConnectionSettings /t REG_BINARY /d "$settings" /f >/dev/null 2>&1
wineserver -w
full_run proxied "$exe"
kill "$proxy"; wait "$proxy" 2>/dev/null

# The same through a proxy that wants the Windows logon by NTLM, with an
# https installer URL through its CONNECT tunnel: SSPI's negotiate token from
# the logged-on user must come with each request and the CONNECT. Wine
# cannot answer a challenge without a domain (ntlm_auth asks for a password),
# so the proxy lets the first token through. Wine's schannel takes the
# tunnel's self-signed certificate.
stop_server
start_server "$upstream" --base-url "https://installers.proxied.invalid"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=installers.proxied.invalid \
  -addext subjectAltName=DNS:installers.proxied.invalid -keyout "$work/tls.key" -out "$work/tls.pem" 2>/dev/null
tls_port=$(free_port)
: > "$work/tls.log"
python3 "$root/tests/windows/tls-file-server.py" --port "$tls_port" --cert "$work/tls.pem" --key "$work/tls.key" \
  --log "$work/tls.log" "$work/served" > "$work/tls.err" 2>&1 &
tls=$!
wait_for_port "$tls_port"
python3 "$root/tests/windows/logging-proxy.py" --port "$proxy_port" --upstream "$upstream" --tls-upstream "$tls_port" \
  --log "$work/ntlm-proxy.log" --ntlm negotiate > "$work/ntlm-proxy.err" 2>&1 &
proxy=$!
: > "$work/ntlm-proxy.log"
wait_for_port "$proxy_port"
full_run ntlm "$exe"
kill "$proxy"; wait "$proxy" 2>/dev/null
# A user and password in the proxy variable win over the Internet Options
# (whose proxy is not listening now); with them Wine completes the
# challenge and answer, which the proxy wants on the connection it challenged.
python3 "$root/tests/windows/logging-proxy.py" --port "$proxy_port" --upstream "$upstream" --tls-upstream "$tls_port" \
  --log "$work/ntlm-user-proxy.log" --ntlm authenticate > "$work/ntlm-user-proxy.err" 2>&1 &
proxy=$!
: > "$work/ntlm-user-proxy.log"
wait_for_port "$proxy_port"
wine reg add "$connections" /v DefaultConnectionSettings /t REG_BINARY /f \
  /d "$(python3 -c "$settings_blob" "$(free_port)")" >/dev/null 2>&1
wineserver -w
https_proxy="http://alice:hunter2-ntlm@127.0.0.1:$proxy_port" http_proxy="http://alice:hunter2-ntlm@127.0.0.1:$proxy_port" \
  full_run ntlm-user "$exe"
wine reg delete "$connections" /v DefaultConnectionSettings /f >/dev/null 2>&1
kill "$proxy" "$tls"; wait "$proxy" "$tls" 2>/dev/null
stop_server

# The first download breaks off at 40 %: the program asks for the rest and
# starts the installer, whole and verified.
cut=$(( $(stat -c %s "$work/served/files/ReruruvDriver.exe") * 2 / 5 ))
echo "cut-at=$cut" >> "$work/results"
start_server "$port" --cut-once "$cut"
full_run cut "$exe"
stop_server

# An https download straight from its host, traced: the flags the exe hands
# schannel for the server's certificate ("schannel-flags=...").
schannel_flags_run() {
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
    -keyout "$work/direct-tls.key" -out "$work/direct-tls.pem" 2>/dev/null
  local tls_port tls
  tls_port=$(free_port)
  : > "$work/direct-tls.log"
  python3 "$root/tests/windows/tls-file-server.py" --port "$tls_port" --cert "$work/direct-tls.pem" \
    --key "$work/direct-tls.key" --log "$work/direct-tls.log" "$work/served" > "$work/direct-tls.err" 2>&1 &
  tls=$!
  wait_for_port "$tls_port"
  start_server "$port" --base-url "https://127.0.0.1:$tls_port"
  WINEDEBUG=trace+secur32 full_run schannel "$exe"
  stop_server
  kill "$tls"; wait "$tls" 2>/dev/null
  echo "schannel-flags=$(sed -n 's/^.*:get_cert dwFlags = //p' "$work/schannel.log" | tr -d '\r' | sort -u | tr '\n' ' ')" >> "$work/results"
}
schannel_flags_run

# An automatic configuration script in the Internet Options (flags
# PROXY_TYPE_DIRECT | PROXY_TYPE_AUTO_PROXY_URL) that sends the installer's
# host through a proxy; the first download attempt is cut off, and the second
# goes the way the script said for the first ("pac-script-fetches=N").
pac_run() {
  local proxy_port pac_port proxy pac
  proxy_port=$(free_port)
  pac_port=$(free_port)
  rm -rf "$work/pac"
  mkdir -p "$work/pac"
  printf 'function FindProxyForURL(url, host) {\n  return host == "installers.proxied.invalid" ? "PROXY 127.0.0.1:%s" : "DIRECT";\n}\n' \
    "$proxy_port" > "$work/pac/proxy.pac"
  python3 -m http.server --bind 127.0.0.1 --directory "$work/pac" "$pac_port" > "$work/pac-server.log" 2>&1 &
  pac=$!
  start_server "$port" --base-url "http://installers.proxied.invalid" --cut-once "$cut"
  python3 "$root/tests/windows/logging-proxy.py" --port "$proxy_port" --upstream "$port" \
    --log "$work/pac-proxy.log" > "$work/pac-proxy.err" 2>&1 &
  proxy=$!
  : > "$work/pac-proxy.log"
  wait_for_port "$proxy_port"
  wait_for_port "$pac_port"
  wine reg add "$connections" /v DefaultConnectionSettings /t REG_BINARY /f /d "$(python3 -c '
import struct, sys
field = lambda s: struct.pack("<I", len(s)) + s.encode()
print((struct.pack("<III", 0x46, 1, 5) + field("") + field("") + field(sys.argv[1]) + bytes(32)).hex())' \
    "http://127.0.0.1:$pac_port/proxy.pac")" >/dev/null 2>&1
  wineserver -w
  full_run pac "$exe"
  wine reg delete "$connections" /v DefaultConnectionSettings /f >/dev/null 2>&1
  kill "$proxy" "$pac"; wait "$proxy" "$pac" 2>/dev/null
  stop_server
  echo "pac-script-fetches=$(grep -c '"GET /proxy.pac ' "$work/pac-server.log")" >> "$work/results"
}
pac_run

# A guest network's sign-in page where the installer should be: a 302 to
# another host with the page as its body and no length (read to the close,
# it would be written). Wine's +win channel shows the box's text.
portal_run() { # name
  local portal_port=$(free_port) portal
  : > "$work/$1.portal"
  python3 -c '
import http.server, sys
class Portal(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"
    def log_message(self, *args):
        pass
    def do_GET(self):
        with open(sys.argv[2], "a") as log:
            log.write(self.requestline + "\n")
        self.send_response(302)
        self.send_header("Location", "http://login.guest-wifi.invalid/?continue=%2F")
        self.end_headers()
        self.wfile.write(b"<!DOCTYPE html>\n<html><head><title>Guest Wi-Fi</title></head><body>Sign in</body></html>\n")
http.server.HTTPServer(("127.0.0.1", int(sys.argv[1])), Portal).serve_forever()' "$portal_port" "$work/$1.portal" &
  portal=$!
  wait_for_port "$portal_port"
  start_server "$port" --base-url "http://127.0.0.1:$portal_port"
  fresh_temp
  WINEDEBUG=+win boxed_run "$1" "$exe"
  stop_server
  kill "$portal"; wait "$portal" 2>/dev/null
  echo "$1-requests=$(wc -l < "$work/$1.portal") $1-left=$(ls "$temp"/OnlineInstaller-*/online.exe* 2>/dev/null | tr '\n' ' ')" >> "$work/results"
}
portal_run portal

# Runs in the user's language: the box or window of each, read from its
# controls by a Windows helper, against the words of res/po/CATALOG.po. Wine
# takes the UI language from the locale variables, and only for a locale
# that exists: a private one, made here. After language NAME LOCALE CATALOG:
#   expect RUN ENGLISH...   what RUN must show, its title first; a line each
#   shown_run RUN [close] [geometry] [extents]   the run and the helper's options
language() {
  lang_name=$1 lang_locale=$2 lang_catalog=$3
  mkdir -p "$work/locales"
  localedef -i "$lang_locale" -f UTF-8 "$work/locales/$lang_locale.UTF-8" > "$work/$lang_name.log" 2>&1
  [ -z "$lang_catalog" ] || msgfmt -o "$work/$lang_catalog.mo" "$root/res/po/$lang_catalog.po"
}
expect() { # name, English texts
  local name=$1; shift
  python3 -c 'import gettext, sys
catalog = gettext.GNUTranslations(open(sys.argv[1], "rb")) if sys.argv[1] else gettext.NullTranslations()
print("\n".join(catalog.gettext(english) for english in sys.argv[2:]))' \
    "${lang_catalog:+$work/$lang_catalog.mo}" "$@" > "$work/$lang_name-$name.expected"
  head -1 "$work/$lang_name-$name.expected" > "$work/$lang_name-$name.title"
}
shown_run() { # name, then the helper's options
  local name=$1; shift
  rm -f "$work/$lang_name-$name.txt"
  fresh_temp
  LOCPATH="$work/locales" LANG=$lang_locale.UTF-8 timeout 120 wine "$exe" > "$work/$lang_name-$name.log" 2>&1 &
  local program=$!
  LOCPATH="$work/locales" LANG=$lang_locale.UTF-8 wine "$work/window-texts.exe" \
    "$(winepath -w "$work/$lang_name-$name.title")" "$(winepath -w "$work/$lang_name-$name.txt")" 60 "$@" \
    >> "$work/$lang_name.log" 2>&1
  wait "$program"
  echo "$lang_name-$name=$?" >> "$work/results"
}

# The Windows UI language German, of Austria (de-AT falls back to the German
# catalog): the server-down box and the progress window.
german_runs() {
  language german de_AT de
  expect box "Warning" "Problems with the server connection. Please check your internet connection and run the installer again."
  expect window "Reruruv Driver Installer" "Downloading Reruruv Driver (incl. 198 recognition languages)..."
  shown_run box close
  # Slow enough for the window to be read while it downloads.
  start_server "$port" --rate 400000
  shown_run window
  echo "german-window-$(started)" >> "$work/results"
  stop_server
}
(unset LANGUAGE LC_ALL LC_MESSAGES; german_runs)

# Russian, whose long lines the task dialog's own layout has cut: the
# server-down box shows its whole text as the box's font draws it.
russian_runs() {
  language russian ru_RU ru
  expect box "Warning" "Problems with the server connection. Please check your internet connection and run the installer again."
  shown_run box close extents
}
(unset LANGUAGE LC_ALL LC_MESSAGES; russian_runs)

# Spanish of Mexico, which writes a decimal point where Spain writes a
# comma: the window's figures follow the user's region, its words the
# Spanish catalog.
mexican_runs() {
  language mexican es_MX es
  expect window "Reruruv Driver Installer" "Downloading Reruruv Driver (incl. 198 recognition languages)..."
  start_server "$port" --rate 400000
  shown_run window close figures
  stop_server
}
(unset LANGUAGE LC_ALL LC_MESSAGES; mexican_runs)

# At 192 dpi (Wine's LogPixels) the window's gauge and gaps grow with its
# text: the controls' places, read while it downloads. The prefix goes back
# to 96 dpi for the runs after it.
dpi_runs() {
  language dpi192 en_US ""
  expect window "Reruruv Driver Installer"
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 192 /f >/dev/null 2>&1
  start_server "$port" --rate 400000
  shown_run window close geometry
  stop_server
  wine reg delete 'HKCU\Control Panel\Desktop' /v LogPixels /f >/dev/null 2>&1
}
(unset LANGUAGE LC_ALL LC_MESSAGES; dpi_runs)

wineserver -k 2>/dev/null

# Quiet runs with no display at all. Wine traces every window a process
# creates: the program's may only be message-only ones (parent HWND_MESSAGE,
# as OLE makes for itself), never one that could be shown.
# "name=<exit code> window=<yes|no>", the log kept as quiet-<name>.log.
quiet_run() { # name, site ("-" for a server that is down), switches and arguments
  local name=$1 site=$2; shift 2
  fresh_temp
  if [ "$site" != - ]; then
    python3 "$root/tools/update-server.py" "$site" --port "$port" >> "$work/server.log" 2>&1 &
    server=$!
    wait_for_port "$port"
  fi
  local log
  log=$(winepath -w "$work/quiet-$name.log" 2>/dev/null)
  rm -f "$work/quiet-$name.log"
  env -u DISPLAY -u WAYLAND_DISPLAY WINEDEBUG=-all,+pid,trace+win timeout 120 \
    wine "$work/exit-status.exe" "$(winepath -w "$exe" 2>/dev/null)" "${@/@LOG@/"$log"}" > "$work/quiet-$name.out" 2>&1
  [ "$site" = - ] || stop_server
  local pid windows
  pid=$(sed -n 's/^pid=//p' "$work/quiet-$name.out" | tr -d '\r')
  windows=$(grep "^$pid:[0-9a-f]*:trace:win:WIN_CreateWindowEx " "$work/quiet-$name.out" | grep -vc ' parent=FFFFFFFD ')
  echo "quiet-$name=$(sed -n 's/^exit=//p' "$work/quiet-$name.out" | tr -d '\r') window=$( [ -n "$pid" ] && [ "$windows" = 0 ] && echo no || echo "yes($pid:$windows)")" >> "$work/results"
}
quiet_run nodevice "$work/served-nodevice" /quiet /log @LOG@
quiet_run unverified "$work/served-unverified" -Quiet -LOG @LOG@
quiet_run full "$work/served-3010" /QUIET /Log @LOG@ -- /S "two words" 'C:\Program Files\Reruruv\'
echo "quiet-full-argv=$(tr -d '\r' < "$(ls "$temp"/OnlineInstaller-*/online.exe.argv 2>/dev/null | head -1)" 2>/dev/null | tr '\n' '|')" >> "$work/results"
quiet_run invalid "$work/served-3010" /quiet /nonsense
# One download for many PCs: a layout written into a folder, then a run that
# installs from it with the update server down.
rm -rf "$work/layout"
layout=$(winepath -w "$work/layout" 2>/dev/null)
quiet_run layout "$work/served" /quiet /layout "$layout" /log @LOG@
echo "layout-files=$(cd "$work/layout" 2>/dev/null && ls | tr '\n' ' ')" >> "$work/results"
quiet_run source - /quiet /source "$layout" /log @LOG@
echo "quiet-source-$(started)" >> "$work/results"

# A run gives up with part of the download (its server gone after it cut the
# download at 40 %, a bound of 3 s): the part is kept in %LOCALAPPDATA% for
# the next run, which asks for the rest only.
resumed_runs() {
  local kept log
  kept=$(winepath -u "$(wine cmd /c echo %LOCALAPPDATA% 2>/dev/null | tr -d '\r')" 2>/dev/null)/OnlineInstaller
  rm -rf "$kept"
  fresh_temp
  python3 "$root/tools/update-server.py" "$work/served" --port "$port" --cut-once "$cut" > "$work/resume-first.server" 2>&1 &
  server=$!
  wait_for_port "$port"
  log=$(winepath -w "$work/resume-first.log" 2>/dev/null)
  env -u DISPLAY -u WAYLAND_DISPLAY timeout 120 wine "$work/exit-status.exe" "$(winepath -w "$exe" 2>/dev/null)" \
    /quiet /retry 3 /log "$log" > "$work/resume-first.out" 2>&1 &
  local program=$!
  for _ in $(seq 600); do
    [ "$(stat -c %s "$temp"/OnlineInstaller-*/online.exe 2>/dev/null | head -1)" = "$cut" ] && break
    sleep 0.1
  done
  stop_server
  wait "$program"
  echo "resume-first=$(sed -n 's/^exit=//p' "$work/resume-first.out" | tr -d '\r') kept=$(ls "$kept" 2>/dev/null | tr '\n' ' ')" >> "$work/results"
  fresh_temp
  python3 "$root/tools/update-server.py" "$work/served" --port "$port" > "$work/resume-second.server" 2>&1 &
  server=$!
  wait_for_port "$port"
  log=$(winepath -w "$work/resume-second.log" 2>/dev/null)
  env -u DISPLAY -u WAYLAND_DISPLAY timeout 120 wine "$work/exit-status.exe" "$(winepath -w "$exe" 2>/dev/null)" \
    /quiet /log "$log" > "$work/resume-second.out" 2>&1
  stop_server
  echo "resume-second=$(sed -n 's/^exit=//p' "$work/resume-second.out" | tr -d '\r') $(started) kept-after=$(ls "$kept" 2>/dev/null | tr '\n' ' ')" >> "$work/results"
}
resumed_runs
# /version and /? with no display, no server and no log: the text on the
# standard output the program is given (a file here), status 0.
for asked in version help; do
  flag=/version
  [ "$asked" = help ] && flag='/?'
  env -u DISPLAY -u WAYLAND_DISPLAY timeout 60 wine "$exe" "$flag" > "$work/asked-$asked.out" 2>/dev/null
  echo "asked-$asked=$?" >> "$work/results"
done
wineserver -k 2>/dev/null
exit 0
INNER
chmod +x "$work/run-under-wine.sh"
rm -f "$work/results" "$work/attack.txt" "$work/server.log"
# No proxy variables: the proxied run must find its proxy in the registry.
env -u http_proxy -u https_proxy -u HTTP_PROXY -u HTTPS_PROXY -u all_proxy -u ALL_PROXY -u no_proxy -u NO_PROXY \
  "$root/tools/with-display.sh" "$work/run-under-wine.sh" "$exe" "$work" "$port" "$root" "$plant_overrides"
cat "$work/results" 2>/dev/null || true

label="full run under Wine exits with status 0 and starts the verified installer from its private directory, as its working directory"
check grep -qx 'full=0 started=private-genuine' "$work/results"
label="what earlier runs left in %TEMP% is removed at start"
check grep -qx 'stale-left=' "$work/results"
label="full run sends the device list, lookup and download requests"
check bash -c "[ \"\$(cut -d' ' -f2 '$work/full.requests' | sed 's/&tz=[^&]*//' | tr '\n' ' ')\" = '/onlineinstaller_list /?a=OnlineInstaller-Master&b=000.000.000.001&o=win&brand=QTX /files/ReruruvDriver.exe ' ]"
label="server down: the warning box, then status 0"
check grep -qx 'down=0 box=yes' "$work/results"
label="Content-Length 2^32 + size, then the file: the warning box, status 0, nothing left or started"
check bash -c "grep -qx 'huge=0 box=yes' '$work/results' && grep -qx 'huge-left= started=none' '$work/results'"
label="DLLs planted beside the exe under ${#planted[@]} names (n,b): a full run, none loaded"
check bash -c "grep -qx 'planted=0 started=private-genuine' '$work/results' && grep -qx 'planted-loaded=' '$work/results'"
# Windows cannot start a file while a handle may write it, so the writer gives
# way to a read-only handle; in that instant another program may open it for
# writing, which the program then refuses. Rename and delete never get through.
label="attacked while it runs: no rename or delete of online.exe got through, no impostor started; the genuine installer started, or, after a write in the hand-over instant, the warning"
check bash -c "grep -qE '^attack rounds=[1-9][0-9]* write=[0-9]+ rename=0 delete=0$' '$work/results' &&
  { { grep -qx 'attacked=0 box=no' '$work/results' && grep -qx 'attacked-start started=private-genuine' '$work/results' &&
      grep -q ' write=0 ' '$work/results'; } ||
    { grep -qx 'attacked=0 box=yes' '$work/results' && grep -qx 'attacked-start started=none' '$work/results'; }; }"
label="Internet Options proxy, no proxy variables: the whole run goes through it"
check bash -c "grep -qx 'proxied=0 started=private-genuine' '$work/results' && [ \"\$(cut -d' ' -f2 '$work/proxy.log' | sed 's/&tz=[^&]*//' | tr '\n' ' ')\" = 'http://127.0.0.1:$port/onlineinstaller_list http://127.0.0.1:$port/?a=OnlineInstaller-Master&b=000.000.000.001&o=win&brand=QTX http://installers.proxied.invalid/files/ReruruvDriver.exe ' ]"
label="download cut once at 40 %: the next request asks for the rest (206) and the verified installer starts"
check bash -c "cut=\$(sed -n 's/^cut-at=//p' '$work/results') && grep -qx 'cut=0 started=private-genuine' '$work/results' &&
  [ \"\$(grep -c '^GET /files/ReruruvDriver.exe ' '$work/cut.requests')\" = 2 ] &&
  grep -qx \"cut /files/ReruruvDriver.exe after \$cut bytes\" '$work/server.log' &&
  grep -qx \"206 /files/ReruruvDriver.exe bytes=\$cut-\" '$work/server.log'"

label="a proxy that wants NTLM: both requests and the https download's CONNECT come through with the logged-on user's NTLMSSP token"
check bash -c "grep -qx 'ntlm=0 started=private-genuine' '$work/results' && [ \"\$(grep ' ntlm=1 ' '$work/ntlm-proxy.log' | cut -d' ' -f1,2 | sed 's/&tz=[^&]*//' | tr '\n' ' ')\" = 'GET http://127.0.0.1:$port/onlineinstaller_list GET http://127.0.0.1:$port/?a=OnlineInstaller-Master&b=000.000.000.001&o=win&brand=QTX CONNECT installers.proxied.invalid:443 ' ] && grep -qx 'GET /files/ReruruvDriver.exe HTTP/1.0' '$work/tls.log'"

label="NTLM with the user and password of the proxy variables, over the Internet Options: negotiate, challenge and answer on one connection for each request and the CONNECT"
check bash -c "grep -qx 'ntlm-user=0 started=private-genuine' '$work/results' && [ \"\$(grep -c ' ntlm=3 ' '$work/ntlm-user-proxy.log')\" = 3 ] && python3 -c '
import sys
lines = [l.split() for l in open(sys.argv[1])]
legs = {}
for l in lines: legs.setdefault(l[1], []).append((l[3], l[4]))
sys.exit(len(legs) != 3 or any([x[0] for x in v] != [\"ntlm=0\", \"ntlm=1\", \"ntlm=3\"] or v[1][1] != v[2][1] for v in legs.values()))' '$work/ntlm-user-proxy.log'"

# The box's text as Wine's trace has it set, its lines (the program breaks
# them) joined again.
portal_box() {
  grep -qx 'portal=0 box=yes' "$work/results" && grep -qx 'portal-requests=1 portal-left=' "$work/results" &&
    python3 -c 'import re, sys
texts = [text.replace("\\n", " ") for text in re.findall(r"set_window_text L\"(.*?)\"", open(sys.argv[1], errors="replace").read())]
sys.exit(sys.argv[2] not in texts)' "$work/portal.log" \
      "This network wants you to sign in first (a hotel, airport or guest network?). Open a web page in your browser, sign in, then run the installer again."
}
label="a sign-in page (a 302 with the page as body) where the installer should be: the sign-in box, status 0, no second request, nothing left"
check portal_box
check_unattended() {
  label="quiet run, no supported device: exit 1167 (ERROR_DEVICE_NOT_CONNECTED), no window, the log says why"
  check bash -c "grep -qx 'quiet-nodevice=1167 window=no' '$work/results' &&
    grep -q ' no supported device$' '$work/quiet-nodevice.log' && grep -q 'exit status 1167 (no supported device)' '$work/quiet-nodevice.log'"
  label="quiet run (-Quiet -LOG), a file that is not the signed one: exit 577 (ERROR_INVALID_IMAGE_HASH), no window, nothing started"
  check bash -c "grep -qx 'quiet-unverified=577 window=no' '$work/results' &&
    grep -q 'not verified: the signature does not match the file' '$work/quiet-unverified.log' && ! grep -q ' started, arguments' '$work/quiet-unverified.log'"
  label="quiet run (/QUIET /Log), an installer that exits 3010: the program exits 3010, the installer got the arguments after --, the log has its process and status"
  check bash -c "grep -qx 'quiet-full=3010 window=no' '$work/results' &&
    grep -qxF 'quiet-full-argv=/S|two words|C:\\Program Files\\Reruruv\\|' '$work/results' &&
    grep -qE 'started, arguments \"/S\" \"two words\" \"C:.*\", process id [0-9]+' '$work/quiet-full.log' &&
    grep -q 'exited with status 3010' '$work/quiet-full.log' && grep -q 'exit status 3010 (installer exited)' '$work/quiet-full.log'"
  label="quiet run with an unknown switch: exit 1639 (ERROR_INVALID_COMMAND_LINE), no window"
  check grep -qx 'quiet-invalid=1639 window=no' "$work/results"
  label="/layout into a folder: exit 0, the installer, its signature and the device list there"
  check bash -c "grep -qx 'quiet-layout=0 window=no' '$work/results' &&
    grep -qx 'layout-files=ReruruvDriver.exe ReruruvDriver.exe.minisig devices.txt ' '$work/results' &&
    cmp -s '$work/layout/ReruruvDriver.exe' '$work/served/files/ReruruvDriver.exe'"
  label="/source from that folder with the update server down: taken from the folder, verified and started from the private directory, exit 0"
  check bash -c "grep -qx 'quiet-source=0 window=no' '$work/results' && grep -qx 'quiet-source-started=private-genuine' '$work/results' &&
    grep -q 'no device list from the update server: the one in .* stands in' '$work/quiet-source.log' &&
    grep -q 'installer taken from .*ReruruvDriver.exe: [0-9]* bytes, its signature matches' '$work/quiet-source.log'"
  label="a run that gives up keeps the part in %LOCALAPPDATA%; the next run asks for the rest only (206 from the cut) and starts the installer; nothing stays kept"
  check bash -c "cut=\$(sed -n 's/^cut-at=//p' '$work/results') &&
    grep -qx 'resume-first=38 kept=download.part ' '$work/results' &&
    grep -q \"kept [0-9.]* MB for the next run (\$cut bytes, in \" '$work/resume-first.log' &&
    grep -qx 'resume-second=0 started=private-genuine kept-after=' '$work/results' &&
    [ \"\$(grep -c '^206 /files/ReruruvDriver.exe ' '$work/resume-second.server')\" = 1 ] &&
    grep -qx \"206 /files/ReruruvDriver.exe bytes=\$cut-\" '$work/resume-second.server' &&
    grep -q \"resuming from [0-9.]* MB kept by an earlier run (\$cut bytes)\" '$work/resume-second.log'"
}
check_unattended

# What /version must say: this checkout's description as the build was
# configured from it, and the id of the one key the smoke build trusts.
version_line="OnlineInstaller $(git -C "$root" describe --always --dirty --abbrev=12)"
key_line="key ids:        $(sed -n 1p "$work/keys/smoke.pub" | awk '{print $NF}') (current)"
asked_text() { # asked, then lines the text must hold whole
  local file="$work/asked-$1.out" line
  grep -qx "asked-$1=0" "$work/results" || return 1
  for line in "${@:2}"; do tr -d '\r' < "$file" | grep -qxF -- "$line" || return 1; done
}
label="/version without a display: exit 0, \"$version_line\" and the build's key id on its standard output"
check asked_text version "$version_line" "update server:  http://127.0.0.1:$port" "$key_line"
label="/? without a display: exit 0, the Windows switches, the exit codes and the version on its standard output"
check asked_text help \
  "Usage: OnlineInstaller.exe [-developer] [/quiet | /passive] [/log FILE] [/retry SECONDS] [/layout DIR | /source DIR] [-- installer arguments]" \
  "  /?               this text" "  1168    no release available" "$version_line" "$key_line"

# A run in a language ended with status 0 and showed every text expected,
# its title first, as the helper read them from its controls (a box's text
# in the lines the program broke it into).
shown() { # language-run, then more lines the results must hold
  local run=$1 line
  for line in "$run=0" "${@:2}"; do grep -qx "$line" "$work/results" || return 1; done
  python3 -c 'import sys
shown, expected = (open(name, encoding="utf-8").read().splitlines() for name in sys.argv[1:])
squeezed = lambda text: "".join(text.split())
sys.exit(not expected or shown[:1] != expected[:1] or any(squeezed(line) not in squeezed("".join(shown)) for line in expected))' \
    "$work/$run.txt" "$work/$run.expected" 2>/dev/null
}
label="Windows UI language German (de-AT), server down: the box's title and text are the German catalog's, then status 0"
check shown german-box
label="Windows UI language German: the progress window's title and heading are the German catalog's, and the installer starts"
check shown german-window german-window-started=private-genuine
regional_figures() { # language-run
  shown "$1" && grep -qE '^[0-9]+\.[0-9] / [0-9]+\.[0-9] MB$' "$work/$1.txt"
}
label="Windows UI language Spanish of Mexico: the window in the Spanish catalog's words, its figures with Mexico's decimal point ($(grep ' MB$' "$work/mexican-window.txt" 2>/dev/null || true))"
check regional_figures mexican-window
whole_text() { # language-run
  shown "$1" && grep -qx 'extent whole' "$work/$1.txt" && ! grep -q '^extent cut' "$work/$1.txt"
}
label="Windows UI language Russian, server down: the box in the Russian catalog's words, its whole text within it ($(grep '^extent' "$work/russian-box.txt" 2>/dev/null | tr '\n' ' ' || true))"
check whole_text russian-box
# At 96 dpi: a gauge 25 pixels high, 20 from the window's edge.
label="the window at 192 dpi: the gauge twice its height and border at 96 dpi ($(grep '^control msctls_progress32' "$work/dpi192-window.txt" 2>/dev/null || true))"
check bash -c "grep -qx 'dpi192-window=0' '$work/results' && grep -qx 'control msctls_progress32 40 [0-9]* [0-9]* 50' '$work/dpi192-window.txt'"

label="https download: schannel is asked to check the chain's revocation, with an unreachable revocation server no failure (dwFlags 00401a30: auto validation, revocation check of the chain, ignore no-check and offline)"
check bash -c "grep -qx 'schannel=0 started=private-genuine' '$work/results' && grep -qx 'schannel-flags=00401a30 ' '$work/results' &&
  grep -qx 'GET /files/ReruruvDriver.exe HTTP/1.0' '$work/direct-tls.log'"

label="automatic configuration script: the installer through the proxy it names, the rest direct, the cut download's second attempt too; the script fetched at most once for each URL (fetches: $(sed -n 's/^pac-script-fetches=//p' "$work/results" || true))"
check bash -c "grep -qx 'pac=0 started=private-genuine' '$work/results' &&
  [ \"\$(cut -d' ' -f2 '$work/pac-proxy.log' | tr '\n' ' ')\" = 'http://installers.proxied.invalid/files/ReruruvDriver.exe http://installers.proxied.invalid/files/ReruruvDriver.exe ' ] &&
  [ \"\$(cut -d' ' -f2 '$work/pac.requests' | sed 's/&tz=[^&]*//;s/?.*/?lookup/' | tr '\n' ' ')\" = '/onlineinstaller_list /?lookup /files/ReruruvDriver.exe /files/ReruruvDriver.exe ' ] &&
  fetches=\$(sed -n 's/^pac-script-fetches=//p' '$work/results') && [ \"\$fetches\" -ge 1 ] && [ \"\$fetches\" -le 3 ]"

# Wine's server has ended with the runs; its directory goes with the test's TMPDIR.
rm -rf "$work/tmp"
left=$(prefix_server_left | tr '\n' ' ')
label="nothing of this prefix's Wine server left in /tmp: $left"
check test -z "$left"
# What Wine took for the user's home is the test's: the prefix's shell
# folders lead there (or are folders of the prefix), and no menu entry or
# MIME type was written, the menu builder being off.
profile="$WINEPREFIX/drive_c/users/$(id -un)"
outside=$(find "$profile" -maxdepth 1 -type l ! -lname "$work/home*" -printf '%f -> %l ' 2>/dev/null || true)
label="the prefix's shell folders lead into the test's own home, nowhere else: ${outside:-none elsewhere}"
check bash -c "[ -d '$profile' ] && [ -z '$outside' ]"
label="no menu entries or MIME types in the test's home: the menu builder did not run"
check bash -c "! ls -d '$work/home/.config/menus' '$work/home/.local/share/applications/wine'* '$work/home/.local/share/mime/packages/x-wine'* 2>/dev/null | grep -q ."

echo "windows smoke test: $passed passed, $failures failed"
[ "$failures" = 0 ]
