# Shell helpers shared by the scripts in tools/ and bench/; source it.

# A TCP port on 127.0.0.1 that nothing listens on now.
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# True when the given port on 127.0.0.1 can be bound.
port_is_free() {
  python3 -c 'import socket, sys; s=socket.socket(); s.bind(("127.0.0.1", int(sys.argv[1])))' "$1" 2>/dev/null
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
