"""A terminal-wrapper session on the remote socket, driven line by line for the tests.

    taviterm_emulator.py DESCRIPTOR_SET SOCKET

It connects to SOCKET and then reads one JSON command per line from standard input, answering
each with one JSON line on standard output:

    {"op": "send", "text": "<remote.Hostbound in text format>"}   -> {"ok": true}
    {"op": "send_hex", "hex": "1b40..."}                          -> {"ok": true}
    {"op": "recv", "timeout": S, "skip_pings": B}                 -> {"frame": "<text format>"}
                                                                     {"timeout": true} / {"eof": true}
    {"op": "quiet", "seconds": S, "skip_pings": B}  no frame for S -> {"quiet": true} or {"frame": ...}
    {"op": "shut_rd"}                  stop reading               -> {"ok": true}
    {"op": "close"}                                               -> {"ok": true}

Frames are "kiv-pbuf" frames: ESC '@', the tag, the body length as a big-endian u64, the body.
"""
import json
import select
import socket
import sys
import time

from google.protobuf import descriptor_pb2, descriptor_pool, message_factory, text_format


def load_types(path):
    fds = descriptor_pb2.FileDescriptorSet()
    with open(path, "rb") as f:
        fds.ParseFromString(f.read())
    pool = descriptor_pool.DescriptorPool()
    for file in fds.file:
        pool.Add(file)
    factory = message_factory.MessageFactory(pool)
    get = lambda name: factory.GetPrototype(pool.FindMessageTypeByName(name))
    return get("remote.Hostbound"), get("remote.Clientbound")


class Session:
    def __init__(self, sock, clientbound):
        self.sock = sock
        self.clientbound = clientbound
        self.buffer = b""
        self.eof = False

    def frame(self):
        """One whole frame from the buffer, or None."""
        if len(self.buffer) < 18:
            return None
        if self.buffer[:2] != b"\x1b@" or self.buffer[2:10] != b"kiv-pbuf":
            raise SystemExit("bad frame header: " + self.buffer[:18].hex())
        length = int.from_bytes(self.buffer[10:18], "big")
        if len(self.buffer) < 18 + length:
            return None
        body = self.buffer[18:18 + length]
        self.buffer = self.buffer[18 + length:]
        message = self.clientbound()
        message.ParseFromString(body)
        return message

    def next(self, deadline, skip_pings):
        """The next frame before the deadline: a message, "timeout" or "eof"."""
        while True:
            message = self.frame()
            if message is not None:
                if skip_pings and message.WhichOneof("packet") == "ping":
                    continue
                return message
            if self.eof:
                return "eof"
            left = deadline - time.monotonic()
            if left <= 0:
                return "timeout"
            ready, _, _ = select.select([self.sock], [], [], left)
            if not ready:
                continue
            try:
                chunk = self.sock.recv(65536)
            except ConnectionResetError:
                chunk = b""
            if not chunk:
                self.eof = True
            self.buffer += chunk


def send(sock, hostbound, text):
    message = hostbound()
    text_format.Parse(text, message)
    body = message.SerializeToString()
    sock.sendall(b"\x1b@kiv-pbuf" + len(body).to_bytes(8, "big") + body)


def answer(result):
    if isinstance(result, str):
        print(json.dumps({result: True}), flush=True)
    else:
        print(json.dumps({"frame": text_format.MessageToString(result, as_one_line=True)}), flush=True)


def main():
    hostbound, clientbound = load_types(sys.argv[1])
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.connect(sys.argv[2])
    session = Session(sock, clientbound)
    print(json.dumps({"connected": True}), flush=True)
    for line in sys.stdin:
        command = json.loads(line)
        op = command["op"]
        if op == "send":
            send(sock, hostbound, command["text"])
            answer("ok")
        elif op == "send_hex":
            sock.sendall(bytes.fromhex(command["hex"]))
            answer("ok")
        elif op == "recv":
            deadline = time.monotonic() + command.get("timeout", 10)
            answer(session.next(deadline, command.get("skip_pings", True)))
        elif op == "quiet":
            deadline = time.monotonic() + command["seconds"]
            result = session.next(deadline, command.get("skip_pings", True))
            answer("quiet" if result == "timeout" else result)
        elif op == "shut_rd":
            sock.shutdown(socket.SHUT_RD)
            answer("ok")
        elif op == "close":
            sock.close()
            answer("ok")
        else:
            raise SystemExit("unknown op " + op)


main()
