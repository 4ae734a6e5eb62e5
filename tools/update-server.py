#!/usr/bin/python3
"""Reference update server for the online installer: for the demo and the
tests. In production, serve the same directory as a static site with stock
nginx (the nginx-site.conf that publish-release.py writes next to it).

Serves one directory, laid out by publish-release.py:
  onlineinstaller_list  the supported USB ids, "#"-separated
  manifest.json         {"release": {"file": ..., "version": ..., "minisig": ...},
                         "developer": {...}}  (developer builds get "developer" if present)
  files/                the installers, served with Content-Length, and the
                        rest of one for "Range: bytes=N-" (206)
The lookup answers name this server's own address (or --base-url), not the
one in the manifest; with no build published, the lookup gets the answer
publish-release.py wrote for that (lookup-release.txt), which names no
installer. Every request line goes to the log (default: requests.log in the
directory).
"""
import argparse
import http.server
import json
import os
import re
import sys
import threading
import time


# The same names as nginx-site.conf lets out of files/.
INSTALLER_PATH = re.compile(r"/files/[A-Za-z0-9][A-Za-z0-9._-]*\.exe")


def lookup_answer(manifest, query, base_url):
    # "devel=1" as a whole argument of the raw query, as nginx-site.conf matches it.
    developer = "devel=1" in query.split("&")
    entry = manifest.get("developer") if developer and "developer" in manifest else manifest.get("release")
    if not entry:
        return None
    url = base_url.rstrip("/") + "/files/" + entry["file"]
    return 'version=%s url="%s" minisig=%s\n' % (entry["version"], url, entry["minisig"])


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"
    server_version = "ReruruvUpdateServer/1"

    def log_message(self, fmt, *args):
        pass

    def send_body(self, status, body, content_type="text/plain"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        config = self.server.config
        with config["lock"]:
            with open(config["log"], "a", encoding="utf-8") as log:
                log.write(self.requestline + "\n")
        path, _, query = self.path.partition("?")
        root = config["root"]
        if self.path == "/onlineinstaller_list":
            list_file = os.path.join(root, "onlineinstaller_list")
            if os.path.isfile(list_file):
                with open(list_file, "rb") as f:
                    return self.send_body(200, f.read().strip(b"\r\n"))
        if path == "/" and query:
            with open(os.path.join(root, "manifest.json"), encoding="utf-8") as f:
                manifest = json.load(f)
            answer = lookup_answer(manifest, query, config["base_url"])
            if answer:
                return self.send_body(200, answer.encode("utf-8"))
            none_published = os.path.join(root, "lookup-release.txt")
            if os.path.isfile(none_published):
                with open(none_published, "rb") as f:
                    return self.send_body(200, f.read())
        if INSTALLER_PATH.fullmatch(path):
            file = os.path.join(root, path.lstrip("/"))
            if os.path.isfile(file) and not os.path.islink(file):
                return self.send_file(file)
        self.send_body(404, b"not found\n")

    def send_file(self, file):
        config = self.server.config
        size = os.path.getsize(file)
        # "bytes=N-" as nginx answers it: the rest, unless If-Range names
        # another version (this server has no validators to match).
        start = None
        match = re.fullmatch(r"bytes=(\d+)-", self.headers.get("Range", ""))
        if match and "If-Range" not in self.headers:
            start = int(match.group(1))
            if start >= size:
                self.send_response(416)
                self.send_header("Content-Range", "bytes */%d" % size)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            print("206 %s %s" % (self.path, self.headers["Range"]), flush=True)
        # For fault tests: the first download of each file breaks off there.
        partial = start is not None
        start = start or 0
        end = size
        with config["lock"]:
            if config["cut_once"] is not None and file not in config["cut"]:
                config["cut"].add(file)
                end = min(size, start + config["cut_once"])
                print("cut %s after %d bytes" % (self.path, end - start), flush=True)
        self.send_response(206 if partial else 200)
        self.send_header("Content-Type", "application/octet-stream")
        if partial:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, size - 1, size))
        # A test server may lie about the length, as a broken proxy or a
        # hostile server would; the bytes sent stay the file's.
        self.send_header("Content-Length", str(size - start + config["length_offset"]))
        self.end_headers()
        rate = config["rate"]  # bytes per second, 0: unlimited
        with open(file, "rb") as f:
            f.seek(start)
            started = time.monotonic()
            sent = 0
            while start + sent < end:
                chunk = f.read(min(65536, end - start - sent))
                if not chunk:
                    break
                self.wfile.write(chunk)
                sent += len(chunk)
                if rate:
                    ahead = sent / rate - (time.monotonic() - started)
                    if ahead > 0:
                        time.sleep(ahead)


class Server(http.server.ThreadingHTTPServer):
    # The default listen backlog of 5 drops connections when many installers
    # start at once; they wait a second per retry and time out after a minute.
    request_queue_size = 1024
    daemon_threads = True


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("directory")
    parser.add_argument("--bind", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=8080, help="0: any free port (see --port-file)")
    parser.add_argument("--port-file", help="once the port is held, write its number to this file")
    parser.add_argument("--base-url", help="where clients reach this server (default http://BIND:PORT)")
    parser.add_argument("--log", help="request log (default DIRECTORY/requests.log)")
    parser.add_argument("--rate", type=int, default=0, help="limit downloads to this many bytes a second")
    parser.add_argument("--length-offset", type=int, default=0,
                        help="for fault tests: announce installers this many bytes longer than they are")
    parser.add_argument("--cut-once", type=int, metavar="BYTES",
                        help="for fault tests: break the first download of each installer off after this many bytes")
    args = parser.parse_args()

    try:
        server = Server((args.bind, args.port), Handler)
    except OSError as e:
        print("cannot listen on %s:%d: %s" % (args.bind, args.port, e.strerror or e), file=sys.stderr, flush=True)
        return 1
    server.config = {
        "root": args.directory,
        "base_url": args.base_url or "http://%s:%d" % (args.bind, server.server_address[1]),
        "log": args.log or os.path.join(args.directory, "requests.log"),
        "rate": args.rate,
        "length_offset": args.length_offset,
        "cut_once": args.cut_once,
        "cut": set(),
        "lock": threading.Lock(),
    }
    if args.port_file:
        # Whole or not at all: a reader never sees half a number.
        with open(args.port_file + ".tmp", "w", encoding="utf-8") as f:
            f.write("%d\n" % server.server_address[1])
        os.replace(args.port_file + ".tmp", args.port_file)
    print("serving %s on http://%s:%d" % (args.directory, args.bind, server.server_address[1]), flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
