#!/usr/bin/python3
"""A programmable HTTPS server on 127.0.0.1 for the spec-scheme tests.

    spec_server.py serve --cert C --key K --routes routes.json --hits hits.jsonl

Prints "PORT <n>" once it listens. For every GET it reads routes.json anew: an object whose keys
are "<host> <path>" (the Host header without its port, the path without the query) and whose
values are lists of answers {"status", "headers", "body", "cookie", "delay"}; the first answer
whose "cookie" (if any) occurs in the request's Cookie header is sent, after "delay" seconds.
No route gives 404. Each request is appended to hits.jsonl as {"host", "path", "query", "cookie"}.
"""
import argparse
import http.server
import json
import ssl
import sys
import threading
import time
import urllib.parse


class Server(http.server.ThreadingHTTPServer):
    # A client may open dozens of connections at once: with the default queue of 5 the kernel
    # drops the handshakes past it, and a dropped final ACK leaves the client waiting on a
    # connection the server never accepts.
    request_queue_size = 128


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("mode", choices=["serve"])
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--routes", required=True)
    ap.add_argument("--hits", required=True)
    args = ap.parse_args()
    lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *a):
            pass

        def do_GET(self):
            host = (self.headers.get("Host") or "").rsplit(":", 1)[0]
            url = urllib.parse.urlsplit(self.path)
            cookie = self.headers.get("Cookie") or ""
            with lock:
                with open(args.hits, "a") as f:
                    f.write(json.dumps({"host": host, "path": url.path, "query": url.query, "cookie": cookie}) + "\n")
                with open(args.routes) as f:
                    routes = json.load(f)
            answer = {"status": 404, "body": "no route"}
            for a in routes.get(host + " " + url.path, []):
                if a.get("cookie") is None or a["cookie"] in cookie:
                    answer = a
                    break
            if answer.get("delay"):
                time.sleep(answer["delay"])
            body = answer.get("body", "").encode()
            self.send_response(answer.get("status", 200))
            for k, v in answer.get("headers", {}).items():
                self.send_header(k, v)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    server = Server(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(args.cert, args.key)
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    print("PORT", server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
