#!/usr/bin/env python3
"""An HTTP proxy on 127.0.0.1 for the Wine smoke test: logs each request line
as received and forwards the request to the one upstream server given,
whatever host the request names, so host names that resolve nowhere else
reach it through this proxy only.

  logging-proxy.py --port PORT --upstream PORT --log FILE [--tls-upstream PORT]
                   [--ntlm negotiate|authenticate]

With --ntlm it wants NTLM, as office proxies do: a request without an
NTLMSSP token gets 407 "Proxy-Authenticate: NTLM" on a connection kept open
for the next leg. "negotiate" lets through the first request that carries a
token (Wine's NTLM without a domain gets no further); "authenticate" answers
a negotiate token with a challenge and lets through an authenticate token
(not checked: there is no account) only on the connection that got the
challenge, as NTLM binds to its connection. The log line then ends in
" ntlm=<message type> connection=<n>".
"""
import argparse
import base64
import http.client
import struct
import http.server
import select
import socket
import socketserver
import urllib.parse


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--upstream", type=int, required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--ntlm", choices=("negotiate", "authenticate"))
    parser.add_argument("--tls-upstream", type=int, help="the port CONNECT tunnels lead to")
    args = parser.parse_args()
    log = open(args.log, "a", buffering=1)

    def ntlm_type(header):
        scheme, _, token = (header or "").partition(" ")
        try:
            message = base64.b64decode(token.strip(), validate=True)
        except ValueError:
            return 0
        if scheme.lower() != "ntlm" or message[:8] != b"NTLMSSP\0" or len(message) < 12:
            return 0
        return struct.unpack_from("<I", message, 8)[0]

    def challenge():
        name = "PROXY".encode("utf-16-le")
        info = struct.pack("<HH", 2, len(name)) + name + struct.pack("<HH", 1, len(name)) + name + bytes(4)
        # UNICODE, REQUEST_TARGET, NTLM, ALWAYS_SIGN, TARGET_TYPE_DOMAIN,
        # EXTENDED_SESSIONSECURITY, TARGET_INFO, 128, 56
        flags = 0x1 | 0x4 | 0x200 | 0x8000 | 0x10000 | 0x80000 | 0x800000 | 0x20000000 | 0x80000000
        head = b"NTLMSSP\0" + struct.pack("<IHHII", 2, len(name), len(name), 48, flags) + bytes.fromhex("0123456789abcdef")
        head += bytes(8) + struct.pack("<HHI", len(info), len(info), 48 + len(name))
        return base64.b64encode(head + name + info).decode()

    connections = iter(range(1, 1 << 30))

    class Proxy(http.server.BaseHTTPRequestHandler):
        if args.ntlm:
            protocol_version = "HTTP/1.1"

        def setup(self):
            super().setup()
            self.connection_number = next(connections)
            self.challenged = False

        def ask(self, authenticate):
            body = b"proxy authentication required"
            self.send_response(407, "Proxy Authentication Required")
            self.send_header("Proxy-Authenticate", authenticate)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Proxy-Connection", "keep-alive")
            self.end_headers()
            self.wfile.write(body)
            self.close_connection = False

        # Logs the request; false when it was answered with a 407.
        def admitted(self):
            if not args.ntlm:
                log.write(self.requestline + "\n")
                return True
            leg = ntlm_type(self.headers.get("Proxy-Authorization"))
            log.write("%s ntlm=%d connection=%d\n" % (self.requestline, leg, self.connection_number))
            if args.ntlm == "authenticate" and leg == 1:
                self.challenged = True
                self.ask("NTLM " + challenge())
                return False
            if leg == 0 or (args.ntlm == "authenticate" and not (leg == 3 and self.challenged)):
                self.ask("NTLM")
                return False
            return True

        # A tunnel to the --tls-upstream port, whatever host it names.
        def do_CONNECT(self):
            if not self.admitted():
                return
            if not args.tls_upstream:
                self.send_error(502, "no TLS upstream")
                return
            upstream = socket.create_connection(("127.0.0.1", args.tls_upstream), timeout=30)
            self.send_response(200, "Connection established")
            self.end_headers()
            self.wfile.flush()
            ends = [self.connection, upstream]
            while True:
                ready, _, _ = select.select(ends, [], [], 30)
                if not ready:
                    break
                data = b""
                for end in ready:
                    data = end.recv(65536)
                    if not data:
                        break
                    (upstream if end is self.connection else self.connection).sendall(data)
                if not data:
                    break
            upstream.close()
            self.close_connection = True

        def do_GET(self):
            if not self.admitted():
                return
            target = urllib.parse.urlsplit(self.path)
            if not target.scheme or not target.netloc:
                self.send_error(400, "not a proxy request")
                return
            path = target.path + ("?" + target.query if target.query else "")
            upstream = http.client.HTTPConnection("127.0.0.1", args.upstream, timeout=30)
            hop = ("proxy-connection", "connection", "proxy-authorization")
            headers = {k: v for k, v in self.headers.items() if k.lower() not in hop}
            upstream.request("GET", path or "/", headers=headers)
            answer = upstream.getresponse()
            body = answer.read()
            self.send_response(answer.status, answer.reason)
            for name, value in answer.getheaders():
                if name.lower() not in ("connection", "transfer-encoding", "content-length"):
                    self.send_header(name, value)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(body)
            upstream.close()

        def log_message(self, *_):
            pass

    class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
        daemon_threads = True

    Server(("127.0.0.1", args.port), Proxy).serve_forever()


if __name__ == "__main__":
    main()
