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
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "$@"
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
