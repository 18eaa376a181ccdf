# A loopback HTTP server for the dashboard's page: sets a cookie on the first visit and writes
# every Cookie header it receives to a file, one line per request. Writes its port to a second
# file.
import sys
import threading

sys.dont_write_bytecode = True  # nothing is written beside the scripts
from loopback_server import QuietHandler, answer, serve

log_path, port_path = sys.argv[1], sys.argv[2]
lock = threading.Lock()


class Handler(QuietHandler):
    def do_GET(self):
        with lock, open(log_path, "a") as log:
            log.write((self.headers.get("Cookie") or "-") + "\n")
        answer(self, b"<html><body>dashboard</body></html>", "text/html",
               [("Set-Cookie", "tavi=kept; Max-Age=3600; Path=/")])


serve(Handler, port_path)
