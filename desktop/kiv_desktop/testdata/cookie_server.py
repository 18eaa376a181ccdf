# A loopback HTTP server for the dashboard's page: sets a cookie on the first visit and writes
# every Cookie header it receives to a file, one line per request. Writes its port to a second
# file.
import http.server
import os
import sys
import threading

log_path, port_path = sys.argv[1], sys.argv[2]
lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        with lock, open(log_path, "a") as log:
            log.write((self.headers.get("Cookie") or "-") + "\n")
        body = b"<html><body>dashboard</body></html>"
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Set-Cookie", "tavi=kept; Max-Age=3600; Path=/")
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


# One thread per connection: a connection the web engine opens ahead of a request and leaves idle
# must not hold up the next one.
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
with open(port_path + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(port_path + ".tmp", port_path)
server.serve_forever()
