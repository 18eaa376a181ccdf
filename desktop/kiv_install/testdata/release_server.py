#!/usr/bin/env python3
"""A release server on 127.0.0.1 for the update tests: files from a directory, plus routes that
misbehave. Prints its port on the first line of standard output, then serves until killed.

  release_server.py DIR

Routes:
  /<path>                 the file DIR/<path>; a missing file is a 404 with an HTML page
  /pieces/<path>?n=N      the file in N writes with a short pause between them
  /stall                  the head and one byte of a 1000-byte body, then nothing
"""
import http.server
import os
import socketserver
import sys
import time
import urllib.parse

ROOT = os.path.abspath(sys.argv[1])


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_body(self, status, body, content_type="application/octet-stream", pieces=1):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        step = max(1, -(-len(body) // pieces)) if body else 1
        for i in range(0, len(body), step):
            self.wfile.write(body[i:i + step])
            self.wfile.flush()
            if pieces > 1:
                time.sleep(0.02)

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        path = urllib.parse.unquote(url.path)
        if path == "/stall":
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b"x")
            self.wfile.flush()
            time.sleep(60)
            return
        pieces = 1
        if path.startswith("/pieces/"):
            pieces = int(query.get("n", ["1"])[0])
            path = path[len("/pieces"):]
        file = os.path.normpath(os.path.join(ROOT, path.lstrip("/")))
        if not file.startswith(ROOT + os.sep) or not os.path.isfile(file):
            page = b"<html><head><title>404 Not Found</title></head><body><h1>Not Found</h1></body></html>\n"
            self.send_body(404, page, "text/html")
            return
        with open(file, "rb") as f:
            body = f.read()
        self.send_body(200, body, pieces=pieces)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    request_queue_size = 128  # a burst of connections is queued, not dropped
    allow_reuse_address = True


server = Server(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
