#!/usr/bin/env python3
"""An HTTP proxy on 127.0.0.1 for the Wine smoke test: logs each request line
as received and forwards the request to the one upstream server given,
whatever host the request names, so host names that resolve nowhere else
reach it through this proxy only.

  logging-proxy.py --port PORT --upstream PORT --log FILE
"""
import argparse
import http.client
import http.server
import socketserver
import urllib.parse


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--upstream", type=int, required=True)
    parser.add_argument("--log", required=True)
    args = parser.parse_args()
    log = open(args.log, "a", buffering=1)

    class Proxy(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            log.write(self.requestline + "\n")
            target = urllib.parse.urlsplit(self.path)
            if not target.scheme or not target.netloc:
                self.send_error(400, "not a proxy request")
                return
            path = target.path + ("?" + target.query if target.query else "")
            upstream = http.client.HTTPConnection("127.0.0.1", args.upstream, timeout=30)
            headers = {k: v for k, v in self.headers.items() if k.lower() not in ("proxy-connection", "connection")}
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
