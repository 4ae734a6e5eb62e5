#!/usr/bin/env python3
"""Many concurrent clients doing what the installer does, against one update
server: the device list, the lookup, then the download of the installer the
answer names, each on a connection of its own in HTTP/1.0, over and over.

  load.py run --base-url http://127.0.0.1:PORT --clients 200 --seconds 30 --label nginx --out nginx.json
  load.py table nginx.json reference.json

A request fails on a connection or read error, a time-out, a status other
than 200, a body whose length differs from its Content-Length, or (for the
lookup) an answer without an installer URL and signature, or (for the
download) a length other than the size in the signed trusted comment.
Every client stops by itself: at the deadline, or after --rounds rounds.
"""
import argparse
import asyncio
import base64
import json
import math
import multiprocessing
import os
import resource
import socket
import sys
import time
import urllib.parse

LOOKUP = "/?a=OnlineInstaller-Master&b=000.000.000.001&o=win&tz=UTC+0&brand=QTX"
KINDS = ("list", "lookup", "download")


class Failure(Exception):
    pass


async def fetch(loop, address, host, path, buffer, keep_body):
    """One GET read to the end of the body: (Content-Length, the body when kept)."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setblocking(False)
    try:
        await loop.sock_connect(sock, address)
        await loop.sock_sendall(sock, ("GET %s HTTP/1.0\r\nHost: %s\r\nUser-Agent: load.py\r\n\r\n"
                                       % (path, host)).encode("ascii"))
        head = b""
        while b"\r\n\r\n" not in head:
            n = await loop.sock_recv_into(sock, buffer)
            if n == 0:
                raise Failure("closed before the header ended")
            head += bytes(buffer[:n])
            if b"\r\n\r\n" not in head and len(head) > 65536:
                raise Failure("header too long")
        header, _, rest = head.partition(b"\r\n\r\n")
        lines = header.decode("latin-1").split("\r\n")
        status = lines[0].split(" ", 2)
        if len(status) < 2 or status[1] != "200":
            raise Failure("status %s" % lines[0][:40])
        length = None
        for line in lines[1:]:
            name, _, value = line.partition(":")
            if name.strip().lower() == "content-length":
                length = int(value.strip())
            elif name.strip().lower() == "transfer-encoding":
                raise Failure("Transfer-Encoding %s" % value.strip())
        if length is None:
            raise Failure("no Content-Length")
        body = bytearray(rest) if keep_body else None
        received = len(rest)
        while True:
            n = await loop.sock_recv_into(sock, buffer)
            if n == 0:
                break
            received += n
            if keep_body:
                body += buffer[:n]
            if received > length:
                raise Failure("more than Content-Length")
        if received != length:
            raise Failure("%d of %d bytes" % (received, length))
        return length, (bytes(body) if keep_body else None)
    finally:
        sock.close()


def installer_of(answer):
    """The installer path and its signed size, as the installer reads the answer."""
    text = answer.decode("utf-8")
    at, end = text.find('url="'), text.find(".exe")
    if at < 1 or end < at:
        raise Failure("no installer URL in the answer")
    url = urllib.parse.urlsplit(text[at + 5:end + 4])
    if " minisig=" not in text:
        raise Failure("no minisig= in the answer")
    signature = base64.b64decode(text.split(" minisig=", 1)[1].strip(), validate=True).decode("utf-8")
    comment = next((line for line in signature.splitlines() if line.startswith("trusted comment: ")), "")
    fields = dict(field.partition("=")[::2] for field in comment[len("trusted comment: "):].split())
    if "size" not in fields:
        raise Failure("no size in the trusted comment")
    return url.path, int(fields["size"])


async def client(loop, options, deadline, stats):
    base = urllib.parse.urlsplit(options["base_url"])
    address = (base.hostname, base.port or 80)
    buffer = memoryview(bytearray(262144))

    async def timed(kind, path, keep_body):
        started = time.monotonic()
        try:
            result = await asyncio.wait_for(fetch(loop, address, base.netloc, path, buffer, keep_body),
                                            options["timeout"])
        except (Failure, OSError, asyncio.TimeoutError, ValueError) as error:
            stats["failures"][kind] += 1
            reason = "%s: %s" % (kind, str(error) or type(error).__name__)
            stats["reasons"][reason] = stats["reasons"].get(reason, 0) + 1
            return None
        stats["latencies"][kind].append(time.monotonic() - started)
        stats["bytes"] += result[0]
        return result

    for _ in range(options["rounds"]):
        if time.monotonic() >= deadline:
            break
        if not await timed("list", "/onlineinstaller_list", True):
            continue
        if time.monotonic() >= deadline:
            break
        answer = await timed("lookup", LOOKUP, True)
        if not answer:
            continue
        try:
            path, size = installer_of(answer[1])
        except (Failure, ValueError, UnicodeDecodeError) as error:
            stats["failures"]["lookup"] += 1
            stats["reasons"]["lookup: " + str(error)] = stats["reasons"].get("lookup: " + str(error), 0) + 1
            continue
        if time.monotonic() >= deadline:
            break
        download = await timed("download", path, False)
        if download and download[0] != size:
            stats["failures"]["download"] += 1
            stats["latencies"]["download"].pop()
            stats["reasons"]["download: not the signed size"] = stats["reasons"].get(
                "download: not the signed size", 0) + 1


def server_cpu_seconds(pid):
    """CPU time of a server process and its direct children (nginx's workers)."""
    total = 0
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(entry) == pid or int(fields[1]) == pid:
            total += int(fields[11]) + int(fields[12])
    return total / os.sysconf("SC_CLK_TCK")


def worker(options, clients, start_at, deadline, results):
    stats = {"latencies": {k: [] for k in KINDS}, "failures": {k: 0 for k in KINDS}, "reasons": {}, "bytes": 0}

    async def all_clients():
        loop = asyncio.get_running_loop()
        await asyncio.sleep(max(0.0, start_at - time.monotonic()))
        await asyncio.gather(*(client(loop, options, deadline, stats) for _ in range(clients)))

    asyncio.run(all_clients())
    stats["ended"] = time.monotonic()
    usage = resource.getrusage(resource.RUSAGE_SELF)
    stats["cpu"] = usage.ru_utime + usage.ru_stime
    results.put(stats)


def run(args):
    options = {"base_url": args.base_url.rstrip("/"), "timeout": args.timeout, "rounds": args.rounds}
    processes = max(1, min(args.processes, args.clients))
    start_at = time.monotonic() + 1.0  # every process ready before the first request
    deadline = start_at + args.seconds
    results = multiprocessing.Queue()
    shares = [args.clients // processes + (1 if i < args.clients % processes else 0) for i in range(processes)]
    children = [multiprocessing.Process(target=worker, args=(options, share, start_at, deadline, results),
                                        daemon=True) for share in shares]
    for child in children:
        child.start()
    server_cpu = server_cpu_seconds(args.server_pid) if args.server_pid else None
    merged = {"latencies": {k: [] for k in KINDS}, "failures": {k: 0 for k in KINDS}, "reasons": {}, "bytes": 0,
              "cpu": 0.0}
    ended = start_at
    for _ in children:
        stats = results.get(timeout=args.seconds + args.timeout + 60)
        for k in KINDS:
            merged["latencies"][k] += stats["latencies"][k]
            merged["failures"][k] += stats["failures"][k]
        for reason, count in stats["reasons"].items():
            merged["reasons"][reason] = merged["reasons"].get(reason, 0) + count
        merged["bytes"] += stats["bytes"]
        merged["cpu"] += stats["cpu"]
        ended = max(ended, stats["ended"])
    for child in children:
        child.join(10)
    elapsed = ended - start_at
    if server_cpu is not None:
        server_cpu = server_cpu_seconds(args.server_pid) - server_cpu

    def p99(values):
        return sorted(values)[math.ceil(0.99 * len(values)) - 1] if values else float("nan")

    everything = sum((merged["latencies"][k] for k in KINDS), [])
    summary = {
        "label": args.label, "clients": args.clients, "seconds": round(elapsed, 2),
        "requests": len(everything), "failures": sum(merged["failures"].values()),
        "requests_per_s": len(everything) / elapsed, "downloads_per_s": len(merged["latencies"]["download"]) / elapsed,
        "mb_per_s": merged["bytes"] / elapsed / 1e6, "p99_s": p99(everything),
        "p99_by_kind_s": {k: p99(merged["latencies"][k]) for k in KINDS},
        "failures_by_kind": merged["failures"], "reasons": merged["reasons"],
        # Cores the clients kept busy: near their process count, the client is the limit.
        "client_cores": merged["cpu"] / elapsed, "client_processes": processes,
        "server_cores": server_cpu / elapsed if server_cpu is not None else float("nan"),
    }
    with open(args.out, "w") as f:
        json.dump(summary, f, indent=2)
    print("%s: %d requests, %d failed, %.0f requests/s, p99 %.3f s" % (
        args.label, summary["requests"], summary["failures"], summary["requests_per_s"], summary["p99_s"]))
    for reason, count in sorted(merged["reasons"].items(), key=lambda item: -item[1])[:5]:
        print("  %6d x %s" % (count, reason))
    return 0


def table(args):
    rows = []
    for path in args.results:
        with open(path) as f:
            rows.append(json.load(f))
    print("%-20s %7s %7s %8s %10s %11s %7s %8s %11s %12s %12s %12s" % (
        "server", "clients", "seconds", "requests", "requests/s", "downloads/s", "MB/s", "failures", "p99 (all)",
        "p99 download", "server cores", "client cores"))
    for r in rows:
        print("%-20s %7d %7.1f %8d %10.0f %11.0f %7.0f %8d %9.3f s %10.3f s %12.1f %7.1f of %d" % (
            r["label"], r["clients"], r["seconds"], r["requests"], r["requests_per_s"], r["downloads_per_s"],
            r["mb_per_s"], r["failures"], r["p99_s"], r["p99_by_kind_s"]["download"], r["server_cores"],
            r["client_cores"], r["client_processes"]))
    print()
    print("p99 by request (s): " + "; ".join(
        "%s: %s" % (r["label"], ", ".join("%s %.3f" % (k, r["p99_by_kind_s"][k]) for k in KINDS)) for r in rows))
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    r = commands.add_parser("run")
    r.add_argument("--base-url", required=True)
    r.add_argument("--clients", type=int, default=200)
    r.add_argument("--seconds", type=float, default=30)
    r.add_argument("--rounds", type=int, default=100000, help="most rounds one client makes")
    r.add_argument("--timeout", type=float, default=60, help="seconds one request may take")
    r.add_argument("--processes", type=int, default=max(1, min(8, (os.cpu_count() or 2) // 2)),
                   help="client processes sharing the clients")
    r.add_argument("--label", default="server")
    r.add_argument("--server-pid", type=int, help="the server's process, to report the CPU it used")
    r.add_argument("--out", required=True)
    t = commands.add_parser("table")
    t.add_argument("results", nargs="+")
    args = parser.parse_args()
    return run(args) if args.command == "run" else table(args)


if __name__ == "__main__":
    sys.exit(main())
