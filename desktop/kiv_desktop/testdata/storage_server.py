# A loopback HTTP server for the dashboard's page that keeps a value in the page's localStorage.
# The page reads the key "k" and reports it ("read <value>", "null" when there is none); the
# answer is the value to store next, taken from the plan file (empty: store nothing). Once the
# page has stored it, it reports "wrote <value>". Every report is a line of the log file. Writes
# its port to a second file.
#
#   storage_server.py LOG PORT_FILE PLAN_FILE
import sys
import threading
import urllib.parse

sys.dont_write_bytecode = True  # nothing is written beside the scripts
from loopback_server import QuietHandler, answer, serve

log_path, port_path, plan_path = sys.argv[1], sys.argv[2], sys.argv[3]
lock = threading.Lock()

PAGE = b"""<html><body>dashboard<script>
var v = localStorage.getItem('k');
fetch('/read?v=' + encodeURIComponent(String(v)))
  .then(function (r) { return r.text(); })
  .then(function (next) {
    if (!next) return;
    localStorage.setItem('k', next);
    fetch('/wrote?v=' + encodeURIComponent(next));
  });
</script></body></html>"""


class Handler(QuietHandler):
    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        value = urllib.parse.parse_qs(url.query).get("v", [""])[0]
        if url.path == "/":
            answer(self, PAGE, "text/html", [("Cache-Control", "no-store")])
        elif url.path in ("/read", "/wrote"):
            with lock:
                with open(log_path, "a") as log:
                    log.write(url.path[1:] + " " + value + "\n")
                try:
                    with open(plan_path) as plan:
                        next_value = plan.read().strip() if url.path == "/read" else ""
                except OSError:
                    next_value = ""
            answer(self, next_value.encode(), "text/plain", [("Cache-Control", "no-store")])
        else:
            self.send_error(404)


serve(Handler, port_path)
