# Shell helpers shared by the scripts in tools/ and bench/; source it.

# A TCP port on 127.0.0.1 that nothing listens on now.
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# True when a server could listen on the given port of 127.0.0.1 now. Like
# the servers themselves it sets SO_REUSEADDR, so connections of a previous
# run lingering in TIME_WAIT do not count as taking it.
port_is_free() {
  python3 -c 'import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1])))' "$1" 2>/dev/null
}

# A free port on 127.0.0.1 below the kernel's ephemeral range: no outgoing
# connection is ever handed it, so only a server asking for it by number can
# take it while a build waits for it. Any free port where there is no such room.
stable_port() {
  python3 - <<'PY'
import random, socket
try:
    with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
        low = int(f.read().split()[0])
except (OSError, ValueError, IndexError):
    low = 1024
ports = list(range(max(1024, low - 10000), low))
random.shuffle(ports)
for port in ports + [0]:
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        s.bind(("127.0.0.1", port))
    except OSError:
        s.close()
        continue
    print(s.getsockname()[1])
    break
PY
}

# The port a build for a loopback server keeps in FILE: the one kept there
# while it is free, else a new stable_port written there. Builds cost
# minutes, so the port stays from run to run; the caller checks it again
# after its build.
kept_port() {
  local file=$1 port
  port=$(cat "$file" 2>/dev/null || true)
  if [ -z "$port" ] || ! port_is_free "$port"; then
    local taken=$port
    port=$(stable_port)
    [ -n "$taken" ] && echo "port $taken is in use now; building for port $port" >&2
    echo "$port" > "$file"
  fi
  echo "$port"
}

# Wine's virtual desktop of 640x400 in $WINEPREFIX, made once per prefix, so
# every window of a run lands on a display the scripts can capture.
wine_desktop() {
  [ -f "$WINEPREFIX/.desktop-set" ] && return 0
  wineboot -i >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 640x400 /f >/dev/null 2>&1
  wineserver -w
  touch "$WINEPREFIX/.desktop-set"
}

# Those of the given Debian packages that are not installed, one a line
# (an architecture may be named: wine32:i386).
missing_packages() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || echo "$p"
  done
}

# Installs the given Debian packages from the machine's apt sources; root only.
apt_install() {
  export DEBIAN_FRONTEND=noninteractive
  apt_get update -qq
  apt_get install -y -qq --no-install-recommends "$@"
}

# How long apt_get waits for another apt-get or dpkg to let go of apt's locks.
APT_LOCK_WAIT=${APT_LOCK_WAIT:-600}
APT_LOCK_FILES=${APT_LOCK_FILES:-/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock /var/cache/apt/archives/lock}

# The processes holding any of apt's lock files, as "PID (command line)" lines.
apt_lock_holders() {
  local file inode pid
  for file in $APT_LOCK_FILES; do
    inode=$(stat -c %i "$file" 2>/dev/null) || continue
    for pid in $(awk -v inode=":$inode" '{ for (i = 1; i <= NF; i++) if (substr($i, length($i) - length(inode) + 1) == inode) print $(i - 1) }' /proc/locks); do
      echo "$pid ($(tr '\0\n' '  ' < "/proc/$pid/cmdline" 2>/dev/null | sed 's/ $//')) holds $file"
    done
  done | sort -u
}

apt_lock_report() {
  local holders
  holders=$(apt_lock_holders)
  echo "${holders:-nothing any more (let go a moment ago)}" | sed 's/^/  /'
}

# apt-get with the given arguments, waiting up to APT_LOCK_WAIT seconds while
# another apt-get or dpkg holds a lock it needs, then naming the holder. Its
# own lock time-out covers dpkg's locks only; apt-get update takes the lists
# lock, so a refused lock is also waited out here.
apt_get() {
  local started=$SECONDS deadline=$((SECONDS + APT_LOCK_WAIT)) log status what="" arg told=0
  # The subcommand, for the messages: the first word that is no option or -o's value.
  for arg in "$@"; do
    case "$arg" in
      -o) what=skip ;;
      -*) ;;
      *) [ "$what" = skip ] && what="" || { what=$arg; break; } ;;
    esac
  done
  log=$(mktemp)
  while :; do
    status=0
    apt-get -o DPkg::Lock::Timeout=$((deadline > SECONDS ? deadline - SECONDS : 0)) "$@" > "$log" 2>&1 || status=$?
    if [ "$status" = 0 ] || ! grep -q "Could not get lock\|Unable to lock\|Unable to acquire the dpkg frontend lock" "$log"; then
      cat "$log"
      rm -f "$log"
      return "$status"
    fi
    if [ "$SECONDS" -ge "$deadline" ]; then
      cat "$log"
      echo "apt-get $what: gave up after waiting $((SECONDS - started)) s for apt's lock; held by:" >&2
      apt_lock_report >&2
      rm -f "$log"
      return "$status"
    fi
    if [ "$told" = 0 ]; then
      echo "apt-get $what: waiting up to ${APT_LOCK_WAIT} s for apt's lock, held by:" >&2
      apt_lock_report >&2
      told=1
    fi
    sleep 2
  done
}

# Makes DIR/NAME.pub and DIR/NAME.key (no password) unless the key exists;
# the secret key stays in DIR.
ensure_key_pair() {
  local dir=$1 name=$2
  mkdir -p "$dir"
  [ -f "$dir/$name.key" ] && return 0
  rm -f "$dir/$name.pub"
  minisign -G -W -p "$dir/$name.pub" -s "$dir/$name.key" >/dev/null
}

# nginx serving the site configuration CONF for a bench, one process under
# DIR (its configuration and logs there), stopped when the script exits;
# returns once it answers on PORT. Its pid is in nginx_pid.
serve_with_nginx() { # DIR CONF PORT
  local dir=$1 conf=$2 port=$3
  mkdir -p "$dir"
  sed -e "s|@DIR@|$dir|g" -e "s|@SITE@|$conf|g" -e "s|@PROCESSES@|master_process off;|" \
    "$(dirname "${BASH_SOURCE[0]}")/../tests/support/nginx.conf.in" > "$dir/nginx.conf"
  "$(command -v nginx || echo /usr/sbin/nginx)" -p "$dir" -e "$dir/error.log" -c "$dir/nginx.conf" &
  nginx_pid=$!
  trap 'kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true' EXIT
  for _ in $(seq 100); do curl -sf -o /dev/null "http://127.0.0.1:$port/onlineinstaller_list" && return 0; sleep 0.1; done
  echo "nginx does not answer on port $port:" >&2
  cat "$dir/error.log" >&2
  exit 1
}
