# A loopback HTTP server for the dashboard's page that keeps a value in the page's localStorage.
# The page reads the key "k" and reports it ("read <value>", "null" when there is none); the
# answer is the value to store next, taken from the plan file (empty: store nothing). Once the
# page has stored it, it reports "wrote <value>", and at once posts the answer, taken from the
# message file, to the program through window.ipc (empty or no file: posts nothing); when the
# program answers, the page stores once more, in an IndexedDB database it had not opened, and
# reports "stored answer". Every report is a line of the log file. Writes its port to a second
# file.
#
#   storage_server.py LOG PORT_FILE PLAN_FILE MESSAGE_FILE
import sys
import threading
import urllib.parse

sys.dont_write_bytecode = True  # nothing is written beside the scripts
from loopback_server import QuietHandler, answer, serve

log_path, port_path, plan_path, message_path = sys.argv[1:5]
lock = threading.Lock()

PAGE = b"""<html><body>dashboard<script>
var v = localStorage.getItem('k');
fetch('/read?v=' + encodeURIComponent(String(v)))
  .then(function (r) { return r.text(); })
  .then(function (next) {
    if (!next) return;
    localStorage.setItem('k', next);
    return fetch('/wrote?v=' + encodeURIComponent(next))
      .then(function (r) { return r.text(); })
      .then(function (message) {
        if (!message) return;
        document.addEventListener('KivProtoMessageReceived', function () {
          var open = indexedDB.open('answered', 1);
          open.onupgradeneeded = function () { open.result.createObjectStore('s'); };
          open.onsuccess = function () { fetch('/stored?v=answer'); };
        }, {once: true});
        window.ipc.postMessage(message);
      });
  });
</script></body></html>"""


class Handler(QuietHandler):
    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        value = urllib.parse.parse_qs(url.query).get("v", [""])[0]
        if url.path == "/":
            answer(self, PAGE, "text/html", [("Cache-Control", "no-store")])
        elif url.path in ("/read", "/wrote", "/stored"):
            with lock:
                with open(log_path, "a") as log:
                    log.write(url.path[1:] + " " + value + "\n")
                next_path = {"/read": plan_path, "/wrote": message_path}.get(url.path)
                next_value = ""
                if next_path:
                    try:
                        with open(next_path) as f:
                            next_value = f.read().strip()
                    except OSError:
                        pass
            answer(self, next_value.encode(), "text/plain", [("Cache-Control", "no-store")])
        else:
            self.send_error(404)


serve(Handler, port_path)
