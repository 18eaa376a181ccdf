#!/usr/bin/env python3
"""A fake instance-metadata service on 127.0.0.1 for the metadata client's tests.

Prints "PORT <n>" once it listens. It records every request (method, path, headers, body) and
answers from scripted sequences, one per "METHOD PATH" key: each answer is taken in turn and the
last one repeats. Without a script a PUT of /latest/api/token answers "token-<n>" with a TTL of
21600 s and a GET answers "body of <path>".

Control routes (never recorded):
  POST /__script   {"GET /p": [{"status": 503}, {"status": 200, "body": "x"}], ...}
                   an answer: status, headers {name: value}, body (text) or body_hex, delay
                   (seconds to wait before answering), hang (seconds to wait before closing
                   without an answer), stream {"bytes": n, "chunk": k, "interval": s,
                   "length": true} (n bytes of "x" in writes of k bytes, s seconds apart,
                   with a content-length, else chunked; it stops when the client goes)
  GET  /__requests the recorded requests as JSON
  POST /__reset    forget scripts, records and the token counter

It stops by itself when its parent goes away or after ten minutes.
"""
import http.server
import json
import os
import sys
import threading
import time

LOCK = threading.Lock()
SCRIPTS = {}
REQUESTS = []
TOKENS = [0]


def next_answer(key):
    with LOCK:
        seq = SCRIPTS.get(key)
        if not seq:
            return None
        return seq.pop(0) if len(seq) > 1 else seq[0]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def body(self):
        n = int(self.headers.get("content-length") or 0)
        return self.rfile.read(n) if n else b""

    def send(self, status, body=b"", headers=None):
        self.send_response(status)
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.send_header("content-length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def handle_any(self):
        data = self.body()
        if self.path == "/__script":
            with LOCK:
                SCRIPTS.update(json.loads(data))
            return self.send(200)
        if self.path == "/__reset":
            with LOCK:
                SCRIPTS.clear()
                REQUESTS.clear()
                TOKENS[0] = 0
            return self.send(200)
        if self.path == "/__requests":
            with LOCK:
                out = json.dumps(REQUESTS).encode()
            return self.send(200, out)
        with LOCK:
            REQUESTS.append({"method": self.command, "path": self.path,
                             "headers": [[k.lower(), v] for k, v in self.headers.items()],
                             "body": data.decode("latin-1")})
        answer = next_answer(self.command + " " + self.path)
        if answer is None:
            if self.command == "PUT" and self.path == "/latest/api/token":
                with LOCK:
                    TOKENS[0] += 1
                    n = TOKENS[0]
                return self.send(200, ("token-%d" % n).encode(), {"x-nxr-kv7-metadata-token-ttl-seconds": "21600"})
            return self.send(200, ("body of " + self.path).encode())
        if answer.get("delay"):
            time.sleep(min(float(answer["delay"]), 60))
        if answer.get("hang"):
            time.sleep(min(float(answer["hang"]), 60))
            self.close_connection = True
            return
        if "stream" in answer:
            return self.stream(int(answer.get("status", 200)), answer["stream"])
        if "body_hex" in answer:
            body = bytes.fromhex(answer["body_hex"])
        else:
            body = answer.get("body", "").encode()
        self.send(int(answer.get("status", 200)), body, answer.get("headers"))

    def stream(self, status, spec):
        total = int(spec["bytes"])
        chunk = b"x" * min(int(spec.get("chunk", 65536)), total or 1)
        interval = float(spec.get("interval", 0))
        with_length = spec.get("length", True)
        self.close_connection = True
        try:
            self.send_response(status)
            if with_length:
                self.send_header("content-length", str(total))
            else:
                self.send_header("transfer-encoding", "chunked")
            self.end_headers()
            self.wfile.flush()
            sent = 0
            while sent < total:
                piece = chunk[:total - sent]
                if with_length:
                    self.wfile.write(piece)
                else:
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                self.wfile.flush()
                sent += len(piece)
                if interval:
                    time.sleep(interval)
            if not with_length:
                self.wfile.write(b"0\r\n\r\n")
        except (BrokenPipeError, ConnectionResetError):
            pass

    do_GET = do_PUT = do_POST = handle_any


def watchdog(parent):
    deadline = time.time() + 600
    while time.time() < deadline and os.getppid() == parent:
        time.sleep(0.5)
    os._exit(0)


class Server(http.server.ThreadingHTTPServer):
    request_queue_size = 1024  # many clients connect at once


def main():
    server = Server(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=watchdog, args=(os.getppid(),), daemon=True).start()
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
