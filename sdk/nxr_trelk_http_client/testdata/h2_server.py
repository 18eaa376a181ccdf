#!/usr/bin/python3
"""A scripted HTTP/2 server over TLS on 127.0.0.1 for the connector's tests (python3-h2).
Prints "PORT <n>" once it listens.

    h2_server.py --cert C --key K [--withhold-ms N]

--withhold-ms: on each connection, nothing at all is sent (not even the server's SETTINGS)
for N ms after the client's preface; requests to /hold are answered only after that.

Routes:
    /ok              200 "ok"
    /report          JSON of what the server saw: the client's SETTINGS, its WINDOW_UPDATE
                     increments on the connection, PINGs, the paths requested in the order
                     they came, streams the client reset ([path, code]), connections, streams
                     opened before the server's SETTINGS went out
    /goaway          GOAWAY refusing this stream, then the connection closes
    /reset?code=N    RST_STREAM with code N
    /hang            never answered
    /hold            answered once the withheld SETTINGS are sent
    /big-headers     200 with 30 header fields of 1000 bytes each
    /upload-stall    takes the body without giving window back for 1 s, then answers with
                     the number of bytes received
    /break?frame=F   writes a frame that breaks the protocol, by hand, past the server's own
                     framing: "window" a connection WINDOW_UPDATE that takes the client's
                     send window past 2^31-1, "data0" DATA on stream 0, "oversized" DATA on
                     the request's stream longer than the client's largest frame (16384);
                     &head=1 sends the response head first, &close=1 closes the connection
                     right after the frame
"""
import argparse
import json
import os
import socket
import ssl
import struct
import sys
import threading
import time
from urllib.parse import parse_qs, urlparse

import h2.config
import h2.connection
import h2.events
import h2.settings

LOCK = threading.Lock()
REPORT = {"settings": {}, "window_updates": [], "pings": 0, "requests": [], "resets": [], "connections": 0,
          "streams_before_settings": 0}


def raw_frame(kind, flags, stream_id, payload):
    return struct.pack(">I", len(payload))[1:] + bytes([kind, flags]) + struct.pack(">I", stream_id) + payload


BAD_FRAMES = {
    "window": lambda sid: raw_frame(0x8, 0, 0, struct.pack(">I", 0x7FFFFFFF)),
    "data0": lambda sid: raw_frame(0x0, 0, 0, b"x"),
    "oversized": lambda sid: raw_frame(0x0, 0, sid, b"x" * 16385),
}


class Conn:
    def __init__(self, sock, withhold_ms):
        self.sock = sock
        self.conn = h2.connection.H2Connection(h2.config.H2Configuration(client_side=False, header_encoding="utf-8"))
        self.withheld = withhold_ms > 0
        self.withhold_ms = withhold_ms
        self.streams = {}   # id -> {"path", "body", "held"}
        self.paths = {}     # id -> path, of every stream the client opened
        self.stalled = {}   # id -> bytes not yet given back
        self.closed = False
        self.timers = []   # (due, fn), run by the connection's one thread

    def flush(self):
        if self.withheld:
            return
        data = self.conn.data_to_send()
        if data:
            try:
                self.sock.sendall(data)
            except OSError:
                self.closed = True

    def later(self, seconds, fn):
        self.timers.append((time.monotonic() + seconds, fn))

    def run_timers(self):
        now = time.monotonic()
        due = [t for t in self.timers if t[0] <= now]
        self.timers = [t for t in self.timers if t[0] > now]
        for _, fn in due:
            if not self.closed:
                fn()
        self.flush()

    def release(self):
        with LOCK:
            REPORT["streams_before_settings"] = len(self.streams)
        self.withheld = False
        for sid, st in list(self.streams.items()):
            if st.get("held"):
                self.respond(sid, 200, b"held")
        self.flush()

    def respond(self, sid, status, body, headers=()):
        self.conn.send_headers(sid, [(":status", str(status)), ("content-length", str(len(body)))] + list(headers))
        self.conn.send_data(sid, body, end_stream=True)
        self.streams.pop(sid, None)

    def on_request(self, sid):
        st = self.streams[sid]
        url = urlparse(st["path"])
        query = {k: v[0] for k, v in parse_qs(url.query).items()}
        if url.path == "/ok":
            self.respond(sid, 200, b"ok")
        elif url.path == "/report":
            with LOCK:
                body = json.dumps(REPORT).encode()
            self.respond(sid, 200, body, [("content-type", "application/json")])
        elif url.path == "/goaway":
            self.conn.close_connection(error_code=0, last_stream_id=sid - 2 if sid > 2 else 0)
            self.flush()
            self.later(0.2, self.shut)
        elif url.path == "/reset":
            self.conn.reset_stream(sid, error_code=int(query["code"]))
        elif url.path == "/hang":
            pass
        elif url.path == "/big-headers":
            self.respond(sid, 200, b"big", [("x-filler-%d" % i, "v" * 1000) for i in range(30)])
        elif url.path == "/hold":
            if self.withheld:
                st["held"] = True
            else:
                self.respond(sid, 200, b"held")
        elif url.path == "/upload-stall":
            pass  # answered at the end of the body
        elif url.path == "/break":
            if query.get("head"):
                self.conn.send_headers(sid, [(":status", "200")])
            self.flush()  # what the server's framing holds goes out first
            try:
                self.sock.sendall(BAD_FRAMES[query["frame"]](sid))
            except OSError:
                self.closed = True
            if query.get("close"):
                self.shut()
        else:
            self.respond(sid, 404, b"not found")

    def shut(self):
        self.closed = True
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def give_back(self, sid):
        n = self.stalled.pop(sid, 0)
        if n:
            self.conn.acknowledge_received_data(n, sid)

    def handle(self, event):
        if isinstance(event, h2.events.RemoteSettingsChanged):
            with LOCK:
                for code, change in event.changed_settings.items():
                    REPORT["settings"][str(int(code))] = change.new_value
        elif isinstance(event, h2.events.WindowUpdated):
            if event.stream_id == 0:
                with LOCK:
                    REPORT["window_updates"].append(event.delta)
        elif isinstance(event, h2.events.PingReceived):
            with LOCK:
                REPORT["pings"] += 1
        elif isinstance(event, h2.events.StreamReset):
            if event.remote_reset:
                with LOCK:
                    REPORT["resets"].append([self.paths.get(event.stream_id, str(event.stream_id)),
                                             int(event.error_code)])
            self.streams.pop(event.stream_id, None)
        elif isinstance(event, h2.events.RequestReceived):
            headers = dict(event.headers)
            self.paths[event.stream_id] = headers[":path"]
            with LOCK:
                REPORT["requests"].append(headers[":path"])
            self.streams[event.stream_id] = {"path": headers[":path"], "body": 0}
            self.on_request(event.stream_id)
        elif isinstance(event, h2.events.DataReceived):
            st = self.streams.get(event.stream_id)
            if st is not None:
                st["body"] += len(event.data)
            if st is not None and urlparse(st["path"]).path == "/upload-stall":
                if "stall_started" not in st:
                    st["stall_started"] = True
                    self.later(1.0, lambda sid=event.stream_id: self.end_stall(sid))
                if st.get("stall_over"):
                    self.conn.acknowledge_received_data(event.flow_controlled_length, event.stream_id)
                else:
                    self.stalled[event.stream_id] = self.stalled.get(event.stream_id, 0) + event.flow_controlled_length
            else:
                self.conn.acknowledge_received_data(event.flow_controlled_length, event.stream_id)
        elif isinstance(event, h2.events.StreamEnded):
            st = self.streams.get(event.stream_id)
            if st is not None and urlparse(st["path"]).path == "/upload-stall":
                st["ended"] = True
                if st.get("stall_over"):
                    self.respond(event.stream_id, 200, str(st["body"]).encode())

    def end_stall(self, sid):
        st = self.streams.get(sid)
        if st is None:
            return
        st["stall_over"] = True
        self.give_back(sid)
        if st.get("ended"):
            self.respond(sid, 200, str(st["body"]).encode())

    def run(self):
        with LOCK:
            REPORT["connections"] += 1
        self.conn.initiate_connection()
        if self.withheld:
            self.later(self.withhold_ms / 1000.0, self.release)
        self.flush()
        self.sock.settimeout(0.02)
        while not self.closed:
            try:
                data = self.sock.recv(65536)
            except (socket.timeout, ssl.SSLWantReadError):
                self.run_timers()
                continue
            except OSError:
                break
            if not data:
                break
            try:
                events = self.conn.receive_data(data)
            except Exception as e:  # noqa: BLE001 - a protocol violation ends the connection
                sys.stderr.write("h2 error: %r\n" % e)
                break
            for event in events:
                self.handle(event)
            self.run_timers()
        self.closed = True
        self.sock.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--withhold-ms", type=int, default=0)
    args = parser.parse_args()
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(args.cert, args.key)
    ctx.set_alpn_protocols(["h2"])
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    print("PORT %d" % listener.getsockname()[1], flush=True)
    parent = os.getppid()

    def exit_with_parent():
        while os.getppid() == parent:
            time.sleep(0.5)
        os._exit(0)

    threading.Thread(target=exit_with_parent, daemon=True).start()
    while True:
        sock, _ = listener.accept()
        try:
            tls = ctx.wrap_socket(sock, server_side=True)
        except (ssl.SSLError, OSError):
            sock.close()
            continue
        c = Conn(tls, args.withhold_ms)
        threading.Thread(target=c.run, daemon=True).start()


if __name__ == "__main__":
    main()
