#!/usr/bin/python3
"""A fake of the completion service's JSON 1.0 protocol on 127.0.0.1 (plain HTTP, or TLS with
--cert/--key). Prints "PORT <n>" once it listens.

    fake_service.py --script JSON --record FILE [--cert C --key K] [--secret S]

JSON maps an "x-orv-target" value (or "*" for any other request) to a list of answers, given out
in order, the last one again once the list is used up:
    {"status": 200, "body": "...", "json": {...}, "headers": [["name", "value"], ...],
     "delay_ms": 0, "fill": N, "cut_after": M}
"json" is sent compact; header values are sent as latin-1 bytes (so "\u00ff" is the byte 0xff).
"fill" sends N bytes of "x" as the body instead; "cut_after" sends the head of the whole body but
only its first M bytes, then closes the connection.
A request no answer is scripted for gets 400 with the code "UnknownOperationException".

Every request is recorded: method, path, the headers as received (order and repeats kept), the
body, the connection it came on and, with --secret, whether its NXR4 signature verifies (checked
with python's own hmac), as one JSON line of FILE, written before the answer; every accepted
connection writes the line {"connection": n}.
"""
import argparse
import json
import os
import socket
import ssl
import sys
import threading
import time
import types
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../nxr_runtime/testdata"))
import verify_server  # noqa: E402

LOCK = threading.Lock()
SCRIPT = {}
SERVED = {}
CONNECTIONS = [0]
ARGS = None


def write_line(item):
    with open(ARGS.record, "a") as out:
        out.write(json.dumps(item) + "\n")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def setup(self):
        super().setup()
        # The head and the body go out in two writes: without this the body waits for the
        # client's delayed acknowledgement.
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        with LOCK:
            CONNECTIONS[0] += 1
            self.connection_id = CONNECTIONS[0]
            write_line({"connection": self.connection_id})

    def send_raw(self, status, body, headers=(), cut_after=None):
        self.send_response_only(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if cut_after is None:
            self.wfile.write(body)
            return
        self.wfile.write(body[:cut_after])
        self.wfile.flush()
        self.close_connection = True

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("content-length", "0")))
        target = self.headers.get("x-orv-target", "")
        record = {"method": self.command, "path": self.path, "headers": [[k, v] for k, v in self.headers.items()],
                  "body": body.decode("utf-8", "replace"), "target": target, "connection": self.connection_id}
        if ARGS.secret is not None:
            record["signature_ok"] = verify_server.verify(self, body)["ok"]
        key = target if target in SCRIPT else "*"
        with LOCK:
            write_line(record)
            answers = SCRIPT.get(key)
            if answers:
                n = SERVED.get(key, 0)
                SERVED[key] = n + 1
                answer = answers[min(n, len(answers) - 1)]
            else:
                answer = {"status": 400, "json": {"__type": "UnknownOperationException", "message": target}}
        time.sleep(answer.get("delay_ms", 0) / 1000.0)
        if "fill" in answer:
            payload = b"x" * answer["fill"]
        elif "json" in answer:
            payload = json.dumps(answer["json"], separators=(",", ":")).encode()
        else:
            payload = answer.get("body", "").encode()
        headers = answer.get("headers", [])
        headers = list(headers.items()) if isinstance(headers, dict) else [(name, value) for name, value in headers]
        try:
            self.send_raw(answer.get("status", 200), payload, headers, answer.get("cut_after"))
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True


class Server(ThreadingHTTPServer):
    # A client may open dozens of connections at once: with the default queue of 5 the kernel
    # drops the handshakes past it, and a dropped final ACK leaves the client waiting on a
    # connection the server never accepts.
    request_queue_size = 128


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--script", default="{}")
    parser.add_argument("--record", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--secret")
    ARGS = parser.parse_args()
    SCRIPT.update(json.loads(ARGS.script))
    verify_server.ARGS = types.SimpleNamespace(secret=ARGS.secret)
    server = Server(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if ARGS.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(ARGS.cert, ARGS.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("PORT", server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
