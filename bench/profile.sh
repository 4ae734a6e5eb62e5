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

# The worker alone on 512 MiB against curl -o: the CPU time of each thread
# and where it goes (perf, a sample every 0.5 ms of CPU; the kernel throttles
# shorter periods and the counts come out short). The worker receives, writes
# and hashes on three threads; curl receives and writes on one.
size512=$(stat -c %s "$site/files/ReruruvBench-512.exe")
threads() {
  python3 - "$1" <<'PY'
import re, sys
threads = {}
for line in open(sys.argv[1]):
    m = re.match(r"\s*[\d.]+%\s+(\d+)\s+(\d+):\S+\s+(\S+)\s+\[.\]\s+(.*)", line)
    if m:
        samples, tid, dso, sym = int(m.group(1)), m.group(2), m.group(3), m.group(4).strip()
        name = sym if not sym.startswith("0x") else dso
        t = threads.setdefault(tid, {})
        t[name] = t.get(name, 0) + samples
def has(t, total, name):
    return t.get(name, 0) >= total / 100
for tid, t in sorted(threads.items(), key=lambda kv: -sum(kv[1].values())):
    total = sum(t.values())
    receives, writes = has(t, total, "_copy_to_iter"), has(t, total, "copy_folio_from_iter_atomic")
    role = ("hashes" if max(t, key=t.get).startswith("libsodium") else
            "receives and writes" if receives and writes else
            "receives" if receives else "writes" if writes else "the rest")
    top = sorted(t.items(), key=lambda kv: -kv[1])[:3]
    print("    %-19s %5.3f s CPU: %s" % (role, total / 2e3, ", ".join("%s %.0f%%" % (n, 100.0 * v / total) for n, v in top)))
PY
}
if perf stat -e instructions true > /dev/null 2>&1; then
  for fs in tmpfs disk; do
    clean "$fs"
    perf record -q -e task-clock -c 500000 -o "$out/perf-worker-$fs.data" -- \
      "$work/build/bench/bench_download" "$(url 512)" "${dir[$fs]}/tmp/worker.out" "$size512" > "$out/worker-$fs.seconds" 2>/dev/null
    perf report -q -i "$out/perf-worker-$fs.data" --no-children -g none -n --sort pid,dso,sym > "$out/perf-worker-$fs.txt" 2>/dev/null
    clean "$fs"
    perf record -q -e task-clock -c 500000 -o "$out/perf-curl-$fs.data" -- \
      curl -s -o "${dir[$fs]}/curl.out" -w '%{time_total}' "$(url 512)" > "$out/curl-$fs.seconds" 2>/dev/null
    perf report -q -i "$out/perf-curl-$fs.data" --no-children -g none -n --sort pid,dso,sym > "$out/perf-curl-$fs.txt" 2>/dev/null
    echo
    echo "perf, 512 MiB on $fs: CPU time by thread (the rest: start-up, the event loop, removing the file),"
    echo "and each one's largest shares by function (or library):"
    echo "  the worker alone ($(cat "$out/worker-$fs.seconds") s, from Run() to its end event, slowed by perf):"
    threads "$out/perf-worker-$fs.txt"
    echo "  curl -o ($(cat "$out/curl-$fs.seconds") s):"
    threads "$out/perf-curl-$fs.txt"
  done
  clean tmpfs; clean disk
fi

# What the worker does per 512 KiB block in user space, against all of curl's
# transfer (curl_easy_perform): instructions, which callgrind counts the same
# whatever the load (the kernel's copies are not among them), over 16 MiB.
if command -v valgrind > /dev/null; then
  size16=$(stat -c %s "$site/files/ReruruvBench-16.exe")
  clean tmpfs
  valgrind --tool=callgrind --separate-threads=yes --toggle-collect='MyWorkerThread::Transfer*' \
    --toggle-collect='BlockStage::Run*' --callgrind-out-file="$out/callgrind-worker" \
    "$work/build/bench/bench_download" "$(url 16)" "${dir[tmpfs]}/tmp/worker.out" "$size16" > /dev/null 2>&1
  valgrind --tool=callgrind --toggle-collect=curl_easy_perform --callgrind-out-file="$out/callgrind-curl" \
    curl -s -o "${dir[tmpfs]}/curl.out" "$(url 16)" > /dev/null 2>&1
  echo
  echo "instructions per 512 KiB block in user space (callgrind over 16 MiB), by thread, with the largest shares:"
  python3 - "$out" "$size16" <<'PY'
import glob, re, subprocess, sys
out, size = sys.argv[1], int(sys.argv[2])
blocks = size / 524288
def kind(function, library):
    if "memcpy" in function or "memmove" in function:
        return "copying"
    if "memset" in function:
        return "clearing"
    for name, what in (("libsodium", "hashing"), ("libcurl", "libcurl"), ("libwx", "the toolkit")):
        if name in library:
            return what
    return "the rest"
for path in sorted(glob.glob(out + "/callgrind-worker-*")) + [out + "/callgrind-curl"]:
    text = subprocess.run(["callgrind_annotate", "--inclusive=no", "--threshold=100", path],
                          capture_output=True, text=True).stdout
    rows = re.findall(r"^\s*([\d,]+) \([ \d.]+%\)\s+\S*?:(.+?)(?: \[(.*)\])?$", text, re.M)
    shares, names = {}, ""
    for n, function, library in rows:
        shares[kind(function, library)] = shares.get(kind(function, library), 0) + int(n.replace(",", ""))
        names += function + " "
    total = sum(shares.values())
    if total < 10000:
        continue  # the main thread: nothing of the transfer
    roles = [role for role, mark in (("receiving", "HttpInputStream"), ("writing", "InstallerFile::Write"),
                                     ("hashing", "blake2b")) if mark in names]
    who = "curl -o" if path.endswith("curl") else " and ".join(roles) + " thread"
    print("  %-27s %9.0f: %s" % (who, total / blocks, ", ".join("%s %.0f" % (k, v / blocks)
                                                             for k, v in sorted(shares.items(), key=lambda kv: -kv[1]))))
PY
  clean tmpfs
else
  echo "no valgrind: no instruction counts"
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
    strace -ff -y -T -e trace=openat,write,pwrite64,writev,close,fsync,fdatasync,sync_file_range,ftruncate,fallocate,unlink,read,pread64,lseek -o "$trace/trace" \
      umockdev-run -d "$work/device.umockdev" -- env TMPDIR="${dir[$fs]}/tmp" "$work/build/app/OnlineInstaller" > /dev/null 2>&1
    wait_marker "$fs"
  else
    strace -ff -y -T -e trace=openat,write,close,fsync,fdatasync -o "$trace/trace" curl -s -o "${dir[$fs]}/curl.out" "$(url 512)"
  fi
  python3 - "$trace" "$who" "$fs" <<'PY'
import glob, re, sys
trace, who, fs = sys.argv[1:]
sums = {}
# One file per thread (strace -ff); -y names each descriptor's file, so a
# write on another thread than the open is still the installer's.
for path in glob.glob(trace + "/trace.*"):
    for line in open(path):
        m = re.match(r'(\w+)\((?:\d+<([^>]*)>)?(.*)\) += (-?\d+|\?)(?: .*)?<([\d.]+)>', line)
        if not m:
            continue
        call, file, rest, ret, secs = m.groups()
        ours = bool(file) and re.search(r"(online\.exe|curl\.out)$", file) is not None
        if call in ("fsync", "fdatasync", "sync_file_range") and not ours:
            call += " (another file)"
        elif not ours:
            continue
        s = sums.setdefault(call, [0, 0.0, 0])
        s[0] += 1
        s[1] += float(secs)
        if ret.isdigit() and call in ("write", "pwrite64", "writev", "read", "pread64"):
            s[2] += int(ret)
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
