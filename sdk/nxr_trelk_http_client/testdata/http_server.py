#!/usr/bin/python3
"""A loopback HTTP/1.1 server for the connector's tests (plain, or TLS with --cert/--key); the
routes of test_support's tls_server.py and a few more. Prints "PORT <n>" once it listens.

    http_server.py [--cert C --key K [--handshake-delay-ms N]] [--no-tls-accept]

Extra routes:
    /connections      the number of connections accepted so far
    /silent           reads the request, never answers
    /slow-body?ms=N   the head at once, then 5 body bytes N ms apart
    /short            Content-Length 100, 60 bytes, then the connection closes
    /close-after      answers, then closes the connection 100 ms later
    /sequence?key=K&codes=500,200[&delay_ms=N]
                      the next status of the list for K (then the last again), after N ms,
                      with the body "status <code>"
    /hits?key=K       the number of /sequence requests K has had
--no-tls-accept: accepts TCP connections and never says anything.
"""
import argparse
import os
import socket
import ssl
import sys
import threading
import time
from urllib.parse import parse_qs, urlparse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../common/test_support/testdata"))
import tls_server  # noqa: E402

ACCEPTED = [0]
HANDSHAKE_DELAY = [0.0]
LOCK = threading.Lock()
SEQUENCES = {}  # key -> the number of requests seen


class Handler(tls_server.Handler):
    def setup(self):
        with LOCK:
            ACCEPTED[0] += 1
        time.sleep(HANDSHAKE_DELAY[0])  # the TLS handshake starts with the first read
        super().setup()

    def handle_any(self):
        url = urlparse(self.path)
        query = {k: v[0] for k, v in parse_qs(url.query).items()}
        if url.path == "/connections":
            with LOCK:
                n = ACCEPTED[0]
            self.reply(200, str(n).encode())
        elif url.path == "/silent":
            time.sleep(30)
            self.close_connection = True
        elif url.path == "/slow-body":
            ms = int(query.get("ms", "100"))
            self.send_response(200)
            self.send_header("Content-Length", "5")
            self.end_headers()
            self.wfile.flush()
            for c in b"hello":
                time.sleep(ms / 1000)
                self.wfile.write(bytes([c]))
                self.wfile.flush()
        elif url.path == "/short":
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.write(b"x" * 60)
            self.wfile.flush()
            self.close_connection = True
        elif url.path == "/sequence":
            codes = [int(c) for c in query["codes"].split(",")]
            with LOCK:
                n = SEQUENCES.get(query["key"], 0)
                SEQUENCES[query["key"]] = n + 1
            time.sleep(int(query.get("delay_ms", "0")) / 1000)
            code = codes[min(n, len(codes) - 1)]
            self.reply(code, ("status %d" % code).encode())
        elif url.path == "/hits":
            with LOCK:
                n = SEQUENCES.get(query["key"], 0)
            self.reply(200, str(n).encode())
        elif url.path == "/close-after":
            self.reply(200, b"ok")
            self.wfile.flush()
            time.sleep(0.1)
            self.close_connection = True
        else:
            super().handle_any()

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = do_PATCH = handle_any


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--no-tls-accept", action="store_true")
    p.add_argument("--handshake-delay-ms", type=int, default=0)
    a = p.parse_args()
    HANDSHAKE_DELAY[0] = a.handshake_delay_ms / 1000
    threading.Thread(target=tls_server.exit_with_parent, args=(os.getppid(),), daemon=True).start()
    if a.no_tls_accept:
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        s.listen(16)
        print("PORT", s.getsockname()[1], flush=True)
        held = []
        while True:
            held.append(s.accept()[0])
    server = tls_server.Server(("127.0.0.1", 0), Handler)
    if a.cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(a.cert, a.key)
        server.socket = ctx.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    print("PORT", server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
