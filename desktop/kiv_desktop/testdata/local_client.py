"""A client of the desktop socket for the tests, built on Debian's protobuf module.

    local_client.py DESCRIPTOR_SET SOCKET STEPS_JSON

It connects to SOCKET, runs the steps of STEPS_JSON (a JSON list) in order and prints one JSON
line for each step that observes something, then {"done": true}:

    {"send": "<local.LocalMessage in text format>", "format": "pbuf" | "json" | "mpak"}
    {"send_hex": "1b40..."}                      raw bytes
    {"recv": SECONDS}     -> {"tag": "kiv-pbuf", "text": "<local.CommandResponse>", "body": "<hex>"}
                             or {"eof": true} or {"timeout": true}
    {"quiet": SECONDS}    -> {"quiet": true} when nothing arrives for that long, else the frame
    {"barrier": [DIR, NAME, COUNT]}   create DIR/NAME, then wait until DIR holds COUNT files

A JSON frame carries the message as the protobuf JSON mapping writes it, a MessagePack frame the
same value packed. A connect that fails
prints {"connect_error": "..."} and ends.
"""
import json
import os
import select
import socket
import sys
import time

import msgpack
from google.protobuf import descriptor_pb2, descriptor_pool, json_format, message_factory, text_format


def message_classes(descriptor_set):
    files = descriptor_pb2.FileDescriptorSet()
    with open(descriptor_set, "rb") as f:
        files.ParseFromString(f.read())
    pool = descriptor_pool.DescriptorPool()
    for file in files.file:
        pool.Add(file)
    factory = message_factory.MessageFactory(pool)
    return [factory.GetPrototype(pool.FindMessageTypeByName(n)) for n in ("local.LocalMessage", "local.CommandResponse")]


def framed(tag, body):
    return b"\x1b@" + tag + len(body).to_bytes(8, "big") + body


class Reader:
    def __init__(self, sock):
        self.sock = sock
        self.pending = b""
        self.closed = False

    def next_frame(self, seconds):
        """(tag, body), "eof" or "timeout"."""
        deadline = time.monotonic() + seconds
        while True:
            if len(self.pending) >= 18:
                size = int.from_bytes(self.pending[10:18], "big")
                if len(self.pending) >= 18 + size:
                    tag, body = self.pending[2:10], self.pending[18:18 + size]
                    self.pending = self.pending[18 + size:]
                    return tag, body
            if self.closed:
                return "eof"
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.sock], [], [], left)[0]:
                return "timeout"
            try:
                chunk = self.sock.recv(65536)
            except ConnectionResetError:  # closed with our bytes unread
                chunk = b""
            if chunk:
                self.pending += chunk
            else:
                self.closed = True


def main():
    local_message, command_response = message_classes(sys.argv[1])
    steps = json.loads(sys.argv[3])
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        sock.connect(sys.argv[2])
    except OSError as e:
        print(json.dumps({"connect_error": str(e)}), flush=True)
        return
    reader = Reader(sock)

    def report(frame):
        if isinstance(frame, str):
            return {frame: True}
        tag, body = frame
        response = command_response()
        response.ParseFromString(body)
        return {"tag": tag.decode(), "text": text_format.MessageToString(response, as_one_line=True), "body": body.hex()}

    def send(data):
        try:
            sock.sendall(data)
        except (BrokenPipeError, ConnectionResetError):
            pass  # the server has closed the connection; the next recv says so

    for step in steps:
        if "send" in step:
            message = text_format.Parse(step["send"], local_message())
            if step.get("format") == "json":
                send(framed(b"kiv-json", json_format.MessageToJson(message).encode()))
            elif step.get("format") == "mpak":
                send(framed(b"kiv-mpak", msgpack.packb(json_format.MessageToDict(message))))
            else:
                send(framed(b"kiv-pbuf", message.SerializeToString()))
        elif "send_hex" in step:
            send(bytes.fromhex(step["send_hex"]))
        elif "recv" in step:
            print(json.dumps(report(reader.next_frame(step["recv"]))), flush=True)
        elif "quiet" in step:
            frame = reader.next_frame(step["quiet"])
            print(json.dumps({"quiet": True} if frame == "timeout" else report(frame)), flush=True)
        elif "barrier" in step:
            directory, name, count = step["barrier"]
            open(os.path.join(directory, name), "w").close()
            while len(os.listdir(directory)) < count:
                time.sleep(0.01)
        else:
            raise SystemExit("unknown step " + json.dumps(step))
    print(json.dumps({"done": True}), flush=True)
    sock.close()


main()
