#!/usr/bin/env bash
# Where the time of a whole run goes, for bench/run.sh profile (on its display
# and nginx): the start-up's phases from a syscall timeline, its CPU by
# library (perf, where the kernel lets it count), its syscalls, and what the
# 512 MiB download waits on with the file on disk and on tmpfs, next to curl -o.
# Writes the raw traces to BENCH_DIR/profile/ and prints a summary.
set -euo pipefail
work=$BENCH_WORK port=$BENCH_PORT root=$BENCH_ROOT site=$BENCH_SITE
out=$work/profile
rm -rf "$out"
mkdir -p "$out"
cp "$root/tools/reruruv.umockdev" "$work/device.umockdev"
declare -A dir
dir[tmpfs]=$(mktemp -d "$BENCH_TMPFS/oi-profile.XXXXXX")
dir[disk]=$work/disk
mkdir -p "${dir[disk]}"
trap 'rm -rf "${dir[tmpfs]}" "${dir[disk]}"' EXIT
clean() { rm -rf "${dir[$1]}/tmp" "${dir[$1]}/curl.out"; mkdir -p "${dir[$1]}/tmp"; [ "$1" = disk ] && sync; return 0; }
answer() { cp "$work/answers/lookup-$1.txt" "$site/lookup-release.txt"; }
program() { env TMPDIR="${dir[$1]}/tmp" umockdev-run -d "$work/device.umockdev" -- "$work/build/app/OnlineInstaller"; }
url() { echo "http://127.0.0.1:$port/files/ReruruvBench-$1.exe"; }
wait_marker() { for _ in $(seq 500); do compgen -G "${dir[$1]}/tmp/OnlineInstaller-$(id -u)/run-*/online.exe.started" >/dev/null && return 0; sleep 0.01; done; return 1; }

# The first GTK program on this X server pays for picking visuals; see measure.sh.
answer 16; clean tmpfs
program tmpfs > /dev/null 2>&1
echo "root window after the first run: $(xprop -root GDK_VISUALS 2>&1 | cut -c1-60)"

# Start-up timeline: only the syscalls that mark a phase are stopped on, so
# the run is barely slowed. Phase ends are the first X connection, the first
# font configuration read, the three HTTP connections, the installer file's
# creation and the installer's start.
timeline() {
  clean tmpfs
  mkdir -p "$out/timeline-$1"
  strace -ff -ttt --seccomp-bpf -e trace=execve,connect,openat,close -o "$out/timeline-$1/trace" \
    umockdev-run -d "$work/device.umockdev" -- env TMPDIR="${dir[tmpfs]}/tmp" "$work/build/app/OnlineInstaller" \
    > /dev/null 2>&1
  wait_marker tmpfs
}
phases() {
  python3 - "$1" "$port" <<'PY'
import glob, re, sys
port = sys.argv[2]
events, fds = [], {}
start = None
# One file per process or thread (strace -ff): no call is split in two.
lines = []
for path in glob.glob(sys.argv[1] + "/trace.*"):
    pid = path.rsplit(".", 1)[1]
    for line in open(path):
        m = re.match(r"(\d+\.\d+) (.*)", line)
        if m:
            lines.append((float(m.group(1)), pid, m.group(2)))
lines.sort()
last_library = None
for when, pid, call in lines:
    if start is None:
        if re.match(r'execve\("[^"]*OnlineInstaller"', call):
            start = when
            events.append((when, "program started"))
        continue
    if re.match(r'openat\(.*\.so[.0-9]*", ', call):
        last_library = when
    elif re.match(r'connect\(.*X11-unix', call) and not any("X server" in e for _, e in events):
        events.append((last_library, "last shared library opened"))
        events.append((when, "connected to the X server"))
    elif re.match(r'connect\(.*htons\(%s\)' % port, call):
        n = sum("request" in e for _, e in events)
        events.append((when, ("device list", "lookup", "download")[min(n, 2)] + " request"))
    elif re.match(r'openat\(.*fonts\.conf"', call) and not any("fontconfig" in e for _, e in events):
        events.append((when, "fontconfig reads its configuration"))
    elif re.match(r'openat\(.*online\.exe"', call):
        fd = re.search(r"= (\d+)", call)
        kind = "created (download)" if "O_CREAT" in call else "opened " + re.search(r"O_[A-Z]+", call).group(0)
        if fd:
            fds[(pid, fd.group(1))] = kind
        events.append((when, "installer file " + kind))
    elif re.match(r"close\((\d+)\)", call):
        key = (pid, re.match(r"close\((\d+)\)", call).group(1))
        if key in fds:
            events.append((when, "installer file closed (%s)" % fds.pop(key).split(" ")[0]))
    elif re.match(r'execve\("[^"]*online\.exe"', call):
        events.append((when, "installer started"))
events.sort()
prev = start
for when, name in events:
    print("  %8.1f ms  %+8.1f ms  %s" % ((when - start) * 1000, (when - prev) * 1000, name))
    prev = when
PY
}
echo
echo "start-up timeline, 16 MiB on tmpfs (strace stopping on execve/connect/openat/close only), two runs;"
echo "milliseconds since the program's start and since the line before:"
for n in 1 2; do
  answer 16; timeline "16-$n"
  echo " run $n:"; phases "$out/timeline-16-$n"
done
echo
echo "same, 512 MiB on disk:"
answer 512; clean disk
mkdir -p "$out/timeline-512-disk"
strace -ff -ttt --seccomp-bpf -e trace=execve,connect,openat,close -o "$out/timeline-512-disk/trace" \
  umockdev-run -d "$work/device.umockdev" -- env TMPDIR="${dir[disk]}/tmp" "$work/build/app/OnlineInstaller" > /dev/null 2>&1
wait_marker disk
phases "$out/timeline-512-disk"
clean disk

echo
echo "umockdev-run's own cost (-- true), not the program's: $(python3 "$root/bench/stopwatch.py" -- umockdev-run -d "$work/device.umockdev" -- true 2>/dev/null) s;"
echo "the program's wall time without umockdev-run is that much less."
for mib in 16 512; do
  answer "$mib"; clean tmpfs
  /usr/bin/time -f "%e s wall (to its exit), %U s user, %S s sys, %c involuntary switches" -o "$out/time-$mib.txt" \
    umockdev-run -d "$work/device.umockdev" -- env TMPDIR="${dir[tmpfs]}/tmp" "$work/build/app/OnlineInstaller" > /dev/null 2>&1
  wait_marker tmpfs
  echo "CPU of a $mib MiB run on tmpfs: $(cat "$out/time-$mib.txt")"
done

# Syscalls of the whole 16 MiB run (counts and system time; the download is
# small here, so this is mostly start-up).
answer 16; clean tmpfs
strace -c -f -S time -o "$out/strace-c-16.txt" umockdev-run -d "$work/device.umockdev" -- \
  env TMPDIR="${dir[tmpfs]}/tmp" "$work/build/app/OnlineInstaller" > /dev/null 2>&1
wait_marker tmpfs
echo
echo "strace -c -f, 16 MiB run (top 12 by time; umockdev-run included):"
sed -n 1,16p "$out/strace-c-16.txt"

# CPU of the start-up by library and by function.
if perf stat -e instructions true > /dev/null 2>&1; then
  answer 16; clean tmpfs
  perf record -q -F 20000 -g -o "$out/perf-16.data" -- umockdev-run -d "$work/device.umockdev" -- \
    env TMPDIR="${dir[tmpfs]}/tmp" "$work/build/app/OnlineInstaller" > /dev/null 2>&1
  wait_marker tmpfs
  echo
  perf report -q -i "$out/perf-16.data" --no-children -g none --sort comm,dso --percent-limit 0.5 > "$out/perf-16-dso.txt" 2>/dev/null
  perf report -q -i "$out/perf-16.data" --no-children -g none --sort comm,dso,sym --percent-limit 0.7 > "$out/perf-16-sym.txt" 2>/dev/null
  echo "perf, 16 MiB run, CPU samples by thread and library (all processes of the run; >= 0.5%):"
  sed -n 1,25p "$out/perf-16-dso.txt"
  echo "by function (>= 0.7%):"
  sed -n 1,25p "$out/perf-16-sym.txt"
else
  echo "perf cannot count here (perf stat -e instructions true fails): no CPU profile"
fi

# The worker alone on 512 MiB: receiving, writing and hashing share its thread.
if perf stat -e instructions true > /dev/null 2>&1; then
  answer 512
  for fs in tmpfs disk; do
    clean "$fs"
    perf record -q -F 5000 -o "$out/perf-worker-$fs.data" -- \
      "$work/build/bench/bench_download" "$(url 512)" "${dir[$fs]}/tmp/worker.out" > "$out/worker-$fs.seconds" 2>/dev/null
    perf report -q -i "$out/perf-worker-$fs.data" --no-children --sort dso --percent-limit 1 > "$out/perf-worker-$fs-dso.txt" 2>/dev/null
    perf report -q -i "$out/perf-worker-$fs.data" --no-children --sort sym --percent-limit 2 > "$out/perf-worker-$fs-sym.txt" 2>/dev/null
    echo
    echo "perf, the worker alone on 512 MiB, $fs ($(cat "$out/worker-$fs.seconds") s), CPU samples by library, then by function (>= 2%):"
    sed -n 1,10p "$out/perf-worker-$fs-dso.txt"
    sed -n 1,14p "$out/perf-worker-$fs-sym.txt"
  done
  clean tmpfs; clean disk
fi

# The hash's speed by block: each block is copied in (here by read, in the
# worker by libcurl) and then hashed; a block that stays in the core's cache
# between the two hashes faster. Medians of 5 over the 512 MiB file.
echo
echo "hash of 512 MiB from the page cache by block size (bench_verify, medians of 5; minisign -V for comparison):"
f=$site/files/ReruruvBench-512.exe
for block in 65536 131072 262144 524288; do
  for _ in 1 2 3 4 5; do
    "$work/build/bench/bench_verify" "$f" "$(sed -n 2p "$work/answers/ReruruvBench-512.exe.minisig")" \
      "$(sed -n 2p "$work/keys/bench.pub")" "$block"
  done | sort -n | sed -n 3p | sed "s/^/  $((block / 1024)) KiB blocks: /; s/$/ s/"
done
for _ in 1 2 3 4 5; do
  python3 "$root/bench/stopwatch.py" -- minisign -Vq -p "$work/keys/bench.pub" -m "$f" -x "$work/answers/ReruruvBench-512.exe.minisig" 2>/dev/null
done | sort -n | sed -n 3p | sed 's/^/  minisign -V: /; s/$/ s/'

# What the 512 MiB download waits on: the writes, the close, any sync, per
# file system, the program against curl -o. -T gives each call's duration.
writes() {
  local who=$1 fs=$2 trace=$out/writes-$1-$2
  clean "$fs"
  mkdir -p "$trace"
  if [ "$who" = program ]; then
    answer 512
    strace -ff -T -e trace=openat,write,pwrite64,writev,close,fsync,fdatasync,sync_file_range,ftruncate,fallocate,unlink,read,pread64,lseek -o "$trace/trace" \
      umockdev-run -d "$work/device.umockdev" -- env TMPDIR="${dir[$fs]}/tmp" "$work/build/app/OnlineInstaller" > /dev/null 2>&1
    wait_marker "$fs"
  else
    strace -ff -T -e trace=openat,write,close,fsync,fdatasync -o "$trace/trace" curl -s -o "${dir[$fs]}/curl.out" "$(url 512)"
  fi
  python3 - "$trace" "$who" "$fs" <<'PY'
import glob, re, sys
trace, who, fs = sys.argv[1:]
sums = {}
for path in glob.glob(trace + "/trace.*"):
    fds = set()
    for line in open(path):
        m = re.match(r'(\w+)\((\d+)?(.*)\) += (-?\d+|\?)(?: .*)?<([\d.]+)>', line)
        if not m:
            continue
        call, fd, rest, ret, secs = m.groups()
        if call == "openat":
            if re.search(r'(online\.exe|curl\.out)"', line):
                fds.add(ret)
            continue
        if call in ("fsync", "fdatasync", "sync_file_range") and fd not in fds:
            call += " (another file)"
        elif fd not in fds:
            continue
        s = sums.setdefault(call, [0, 0.0, 0])
        s[0] += 1
        s[1] += float(secs)
        if ret.isdigit() and call in ("write", "pwrite64", "writev", "read", "pread64"):
            s[2] += int(ret)
        if call == "close":
            fds.discard(fd)
print("  %-8s %-6s %s" % (who, fs, "; ".join("%s %d calls %.3f s%s" % (c, n, t, (" %d MiB in %d KiB calls" % (b >> 20, b / n / 1024)) if b else "")
                                        for c, (n, t, b) in sorted(sums.items()))))
PY
  clean "$fs"
}
echo
echo "512 MiB: calls on the installer file (curl: its output), with the time spent in them (strace -T, so slowed):"
for fs in disk tmpfs; do writes program "$fs"; writes curl "$fs"; done
echo "dirty-page settings: dirty_background_ratio $(cat /proc/sys/vm/dirty_background_ratio)%," \
     "dirty_ratio $(cat /proc/sys/vm/dirty_ratio)%, expire $(cat /proc/sys/vm/dirty_expire_centisecs) cs;" \
     "$(df --output=fstype "${dir[disk]}" | tail -1) mounted $(findmnt -no OPTIONS -T "${dir[disk]}")"
