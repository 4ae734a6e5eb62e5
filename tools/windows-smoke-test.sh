#!/usr/bin/env bash
# Builds OnlineInstaller.exe for a loopback update server and runs it under
# Wine on a private display: a full run to the start of a signed Windows test
# installer, and the server-down path. Checks the executable's format and
# resources. Needs about 4 GB of free disk for the toolchain, Wine and the
# Windows libraries; says so and skips when there is less.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tools/lib.sh"
work=${BUILD_DIR:-$root/build-windows-smoke}
free_kb=$(df -Pk "$root" | awk 'NR==2 {print $4}')
if [ "$free_kb" -lt 4000000 ]; then
  echo "SKIPPED: the Windows build and Wine smoke test need about 4 GB free; $((free_kb / 1024)) MB here."
  exit 0
fi

"$root/tools/install-deps.sh"
mapfile -t missing < <(missing_packages icoutils wine wine32:i386)
if [ ${#missing[@]} -gt 0 ]; then
  [ "$(id -u)" -eq 0 ] || { echo "Run once as root: dpkg --add-architecture i386 && apt-get install ${missing[*]}" >&2; exit 1; }
  dpkg --add-architecture i386
  apt_install "${missing[@]}"
fi

ensure_key_pair "$work/keys" smoke
port=$(free_port)
INSTALLER_PUBLIC_KEY=$(sed -n 2p "$work/keys/smoke.pub") UPDATE_SERVER_HOST=127.0.0.1 UPDATE_SERVER_PORT=$port \
  "$root/tools/build-windows.sh" --build-dir "$work/build"
exe="$work/build/app/OnlineInstaller.exe"

failures=0
check() { if "$@"; then echo "ok: $label"; else echo "FAILED: $label"; failures=$((failures + 1)); fi; }

label="PE32 GUI executable"
check bash -c "file '$exe' | grep -q 'PE32 executable (GUI) Intel 80386'"
label="imports only system DLLs"
check bash -c "! i686-w64-mingw32-objdump -p '$exe' | sed -n 's/^.*DLL Name: //p' | grep -viE '^(advapi32|comctl32|crypt32|gdi32|kernel32|oleacc|oleaut32|shell32|shlwapi|user32|version|ws2_32|bcrypt|msvcrt|ole32|uxtheme|winmm|comdlg32|winspool|rpcrt4)\.dll$'"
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

# A signed test installer and the reference server with "#": an empty token
# finds a device whatever is attached (Wine's libusb lists none).
i686-w64-mingw32-gcc -O2 -mwindows -municode -o "$work/ReruruvDriver.exe" "$root/tests/windows/test-installer.c" 2>/dev/null ||
  i686-w64-mingw32-gcc -O2 -mwindows -o "$work/ReruruvDriver.exe" "$root/tests/windows/test-installer.c"
rm -rf "$work/served"
python3 "$root/tools/publish-release.py" --dir "$work/served" --devices "#"
python3 "$root/tools/publish-release.py" --dir "$work/served" --key "$work/keys/smoke.key" "$work/ReruruvDriver.exe" >/dev/null

export WINEPREFIX="$work/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cat > "$work/run-under-wine.sh" <<'INNER'
#!/usr/bin/env bash
# On the private display: set up Wine's virtual desktop, run the two cases.
set -uo pipefail
exe=$1 work=$2 port=$3 root=$4
if [ ! -f "$WINEPREFIX/.desktop-set" ]; then
  wineboot -i >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 640x400 /f >/dev/null 2>&1
  wineserver -w
  touch "$WINEPREFIX/.desktop-set"
fi
temp=$(winepath -u "$(wine cmd /c echo %TEMP% 2>/dev/null | tr -d '\r')" 2>/dev/null)
echo "temp=$temp" > "$work/results"
rm -f "$temp/online.exe" "$temp/online.exe.started"

python3 "$root/tools/update-server.py" "$work/served" --port "$port" > "$work/server.log" 2>&1 &
server=$!
for _ in $(seq 50); do python3 -c "import socket; socket.create_connection(('127.0.0.1', $port)).close()" 2>/dev/null && break; sleep 0.1; done
timeout 120 wine "$exe" > "$work/full-run.log" 2>&1
echo "full=$?" >> "$work/results"
for _ in $(seq 100); do [ -f "$temp/online.exe.started" ] && break; sleep 0.1; done
[ -f "$temp/online.exe.started" ] && echo "started=yes $(tr -d '\r' < "$temp/online.exe.started")" >> "$work/results"
cp "$work/served/requests.log" "$work/full-run.requests"
kill "$server"; wait "$server" 2>/dev/null

# Server down: the warning box, dismissed like a user would, then status 0.
timeout 120 wine "$exe" > "$work/down-run.log" 2>&1 &
program=$!
box=no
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
echo "down=$? box=$box" >> "$work/results"
wineserver -k 2>/dev/null
exit 0
INNER
chmod +x "$work/run-under-wine.sh"
rm -f "$work/results"
"$root/tools/with-display.sh" "$work/run-under-wine.sh" "$exe" "$work" "$port" "$root"
cat "$work/results" 2>/dev/null || true

label="full run under Wine exits with status 0"
check grep -qx 'full=0' "$work/results"
label="full run starts the verified test installer"
check grep -qx 'started=yes args=none' "$work/results"
label="full run sends the device list, lookup and download requests"
check bash -c "[ \"\$(cut -d' ' -f2 '$work/full-run.requests' | sed 's/&tz=[^&]*//' | tr '\n' ' ')\" = '/onlineinstaller_list /?a=OnlineInstaller-Master&b=000.000.000.001&o=win&brand=QTX /files/ReruruvDriver.exe ' ]"
label="server down: the warning box, then status 0"
check grep -qx 'down=0 box=yes' "$work/results"

echo "windows smoke test: $((9 - failures)) passed, $failures failed"
[ "$failures" = 0 ]
