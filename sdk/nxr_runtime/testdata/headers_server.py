#!/usr/bin/python3
"""A loopback HTTP/1.1 server that records the SDK's standard request headers. Prints "PORT <n>"
once it listens.

    headers_server.py [--codes 503,200] [--date-ahead SECONDS]

Every POST is answered with the next status of --codes (then the last again), with a "date"
header SECONDS ahead of this machine's clock. Each request's "orv-sdk-request",
"orv-sdk-invocation-id" and "x-orvn-trace-id" values are recorded; a 200 carries the records so
far as JSON lines in its body.
"""
import argparse
import email.utils
import json
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOCK = threading.Lock()
RECORDS = []
ARGS = None


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        length = int(self.headers.get("content-length") or 0)
        self.rfile.read(length)
        record = {name: self.headers.get_all(name) or []
                  for name in ("orv-sdk-request", "orv-sdk-invocation-id", "x-orvn-trace-id")}
        with LOCK:
            RECORDS.append(record)
            status = ARGS.codes[min(len(RECORDS), len(ARGS.codes)) - 1]
            body = "".join(json.dumps(r) + "\n" for r in RECORDS) if status == 200 else "busy"
        data = body.encode()
        self.send_response_only(status)
        self.send_header("date", email.utils.formatdate(time.time() + ARGS.date_ahead, usegmt=True))
        self.send_header("content-length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)


class Server(ThreadingHTTPServer):
    # A client may open dozens of connections at once: with the default queue of 5 the kernel
    # drops the handshakes past it, and a dropped final ACK leaves the client waiting on a
    # connection the server never accepts.
    request_queue_size = 128


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--codes", default="200", type=lambda s: [int(c) for c in s.split(",")])
    parser.add_argument("--date-ahead", default=0.0, type=float)
    ARGS = parser.parse_args()
    server = Server(("127.0.0.1", 0), Handler)
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
