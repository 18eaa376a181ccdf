# What the dashboard pages' loopback HTTP servers share: answering a request, and serving on a
# port of 127.0.0.1 that is written to a file once the server listens.
import http.server
import os


def answer(handler, body, content_type, headers=()):
    handler.send_response(200)
    handler.send_header("Content-Type", content_type)
    handler.send_header("Content-Length", str(len(body)))
    for name, value in headers:
        handler.send_header(name, value)
    handler.end_headers()
    handler.wfile.write(body)


class QuietHandler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass


class Server(http.server.ThreadingHTTPServer):
    # A client may open dozens of connections at once: with the default queue of 5 the kernel
    # drops the handshakes past it, and a dropped final ACK leaves the client waiting on a
    # connection the server never accepts.
    request_queue_size = 128


def serve(handler, port_path):
    # One thread per connection: a connection the web engine opens ahead of a request and leaves
    # idle must not hold up the next one.
    server = Server(("127.0.0.1", 0), handler)
    with open(port_path + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(port_path + ".tmp", port_path)
    server.serve_forever()
