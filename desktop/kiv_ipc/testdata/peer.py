"""A Unix-socket peer for the transport tests.

    peer.py listen PATH [--mode OCTAL] ACTION...    bind PATH, accept one connection, run the actions
    peer.py connect PATH ACTION...                  connect to PATH, run the actions

Actions, in order:
    send:HEX       write the bytes in one call
    trickle:HEX    write the bytes one at a time, pausing briefly between them
    record:FILE    read until the other side closes and store everything in FILE
    wait           read until the other side closes
    hold           wait until the peer is ended
The connection is closed at the end. "ready" is printed once the socket is bound. Whatever it is
doing, the peer ends as soon as its standard input closes (the test closes it when it is done
with the peer, or by exiting).
"""
import os
import socket
import sys
import threading
import time


def end_with_stdin():
    while os.read(0, 4096):
        pass
    os._exit(0)


def run(conn, actions):
    for action in actions:
        kind, _, arg = action.partition(":")
        if kind == "send":
            conn.sendall(bytes.fromhex(arg))
        elif kind == "trickle":
            for b in bytes.fromhex(arg):
                conn.sendall(bytes([b]))
                time.sleep(0.002)
        elif kind in ("record", "wait"):
            data = b""
            while True:
                chunk = conn.recv(65536)
                if not chunk:
                    break
                data += chunk
            if kind == "record":
                with open(arg, "wb") as f:
                    f.write(data)
        elif kind == "hold":
            threading.Event().wait()
        else:
            raise SystemExit("unknown action " + action)
    conn.close()


def main():
    threading.Thread(target=end_with_stdin, daemon=True).start()
    mode, path = sys.argv[1], sys.argv[2]
    rest = sys.argv[3:]
    if mode == "listen":
        socket_mode = None
        if rest[:1] == ["--mode"]:
            socket_mode = int(rest[1], 8)
            rest = rest[2:]
        server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        server.bind(path)
        if socket_mode is not None:
            os.chmod(path, socket_mode)
        server.listen(1)
        print("ready", flush=True)
        conn, _ = server.accept()
        server.close()
        run(conn, rest)
    else:
        conn = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        conn.connect(path)
        print("ready", flush=True)
        run(conn, rest)


main()
