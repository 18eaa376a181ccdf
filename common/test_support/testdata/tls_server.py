#!/usr/bin/python3
"""A small HTTPS server on 127.0.0.1 for the tests that need a real TLS peer.

    tls_server.py serve --cert C --key K [--tls11-only | --tls12-only]   prints "PORT <n>" then serves
    tls_server.py probe-tls11 PORT                         exits 0 when PORT speaks TLS 1.1

Routes:
    /echo                 JSON of the request: method, path, headers (lower-case names), body, peer_port
    /set-cookie?cookie=T  200 with "Set-Cookie: T"
    /redirect?to=U&code=N N (default 302) with "Location: U"
    /stall                the head and one byte of a 1000-byte body, then nothing
    /big?n=N[&id=K]       N bytes of body; with an id, how the sending ended is kept for /transfer
    /transfer?id=K        how the /big with id K stands: "sending", "sent", "closed" (the peer
                          went away before the end) or "unknown"
    /cut?n=N&send=M       the head of an N-byte body and its first M bytes, then the connection closes
"""
import argparse
import json
import os
import socket
import ssl
import sys
import threading
import time
import warnings
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlparse

warnings.filterwarnings("ignore", category=DeprecationWarning)  # TLS 1.1 is the point

transfers = {}  # the id of a /big -> how its sending stands
transfers_lock = threading.Lock()


def set_transfer(tid, state):
    if tid is not None:
        with transfers_lock:
            transfers[tid] = state


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, code, body=b"", headers=()):
        self.send_response(code)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def handle_any(self):
        url = urlparse(self.path)
        query = {k: v[0] for k, v in parse_qs(url.query).items()}
        length = int(self.headers.get("Content-Length") or 0)
        data = self.rfile.read(length) if length else b""
        if url.path == "/echo":
            out = {
                "method": self.command,
                "path": self.path,
                "headers": {k.lower(): v for k, v in self.headers.items()},
                "cookie": self.headers.get("Cookie"),
                "body": data.decode("latin-1"),
                "peer_port": self.client_address[1],
            }
            self.reply(200, json.dumps(out).encode(), [("Content-Type", "application/json")])
        elif url.path == "/set-cookie":
            self.reply(200, b"ok", [("Set-Cookie", query["cookie"])])
        elif url.path == "/redirect":
            self.reply(int(query.get("code", "302")), b"moved", [("Location", query["to"])])
        elif url.path == "/stall":
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b"x")
            self.wfile.flush()
            time.sleep(3600)
        elif url.path == "/big":
            n = int(query["n"])
            tid = query.get("id")
            set_transfer(tid, "sending")
            self.send_response(200)
            self.send_header("Content-Length", str(n))
            self.end_headers()
            chunk = b"0123456789abcdef" * 4096
            try:
                while n > 0:
                    part = chunk[: min(n, len(chunk))]
                    self.wfile.write(part)
                    n -= len(part)
                self.wfile.flush()
            except OSError:
                set_transfer(tid, "closed")
                self.close_connection = True
                return
            set_transfer(tid, "sent")
        elif url.path == "/transfer":
            with transfers_lock:
                state = transfers.get(query["id"], "unknown")
            self.reply(200, state.encode())
        elif url.path == "/cut":
            self.send_response(200)
            self.send_header("Content-Length", query["n"])
            self.end_headers()
            self.wfile.write(b"c" * int(query["send"]))
            self.wfile.flush()
            self.close_connection = True
        else:
            self.reply(404, b"not found")

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = do_PATCH = handle_any


class Server(ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 128  # a burst of connections is queued, not dropped

    def handle_error(self, request, client_address):
        pass  # refused handshakes are part of the tests


def serve(args):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(args.cert, args.key)
    if args.tls11_only:
        ctx.set_ciphers("DEFAULT:@SECLEVEL=0")
        ctx.minimum_version = ssl.TLSVersion.TLSv1_1
        ctx.maximum_version = ssl.TLSVersion.TLSv1_1
    if args.tls12_only:
        ctx.minimum_version = ssl.TLSVersion.TLSv1_2
        ctx.maximum_version = ssl.TLSVersion.TLSv1_2
    server = Server(("127.0.0.1", 0), Handler)
    server.socket = ctx.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    print("PORT %d" % server.server_address[1], flush=True)
    threading.Thread(target=exit_with_parent, args=(os.getppid(),), daemon=True).start()
    server.serve_forever()


def exit_with_parent(parent):
    # A test that dies without stopping its server leaves no server behind.
    while os.getppid() == parent:
        time.sleep(0.5)
    os._exit(0)


def probe_tls11(args):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    ctx.set_ciphers("DEFAULT:@SECLEVEL=0")
    ctx.minimum_version = ssl.TLSVersion.TLSv1_1
    ctx.maximum_version = ssl.TLSVersion.TLSv1_1
    with socket.create_connection(("127.0.0.1", args.port), timeout=30) as raw:
        with ctx.wrap_socket(raw) as tls:
            return 0 if tls.version() == "TLSv1.1" else 1


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="command", required=True)
    s = sub.add_parser("serve")
    s.add_argument("--cert", required=True)
    s.add_argument("--key", required=True)
    s.add_argument("--tls11-only", action="store_true")
    s.add_argument("--tls12-only", action="store_true")
    p = sub.add_parser("probe-tls11")
    p.add_argument("port", type=int)
    args = parser.parse_args()
    if args.command == "serve":
        serve(args)
        return 0
    try:
        return probe_tls11(args)
    except (OSError, ssl.SSLError):
        return 1


if __name__ == "__main__":
    sys.exit(main())
