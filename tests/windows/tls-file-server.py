#!/usr/bin/env python3
"""Serves a directory over HTTPS on 127.0.0.1 for the Wine smoke test, with
the certificate and key given (PEM), logging each request line.

  tls-file-server.py --port PORT --cert FILE --key FILE --log FILE DIRECTORY
"""
import argparse
import functools
import http.server
import socketserver
import ssl


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("directory")
    args = parser.parse_args()
    log = open(args.log, "a", buffering=1)

    class Handler(http.server.SimpleHTTPRequestHandler):
        def log_request(self, code="-", size="-"):
            log.write(self.requestline + "\n")

    class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
        daemon_threads = True

    server = Server(("127.0.0.1", args.port), functools.partial(Handler, directory=args.directory))
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
