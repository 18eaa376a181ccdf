#!/usr/bin/python3
"""A loopback HTTP peer that accepts one connection, reads the request head and never answers.
It prints "PORT <n>" once it listens, "REQUEST" once the head is in, then "CLOSED" when the
client closes the socket (or "OPEN" if it is still open after --limit seconds) and exits."""
import argparse
import select
import socket
import sys


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--limit", type=float, default=20.0)
    args = p.parse_args()
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    print("PORT", listener.getsockname()[1], flush=True)
    conn, _ = listener.accept()
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = conn.recv(4096)
        if not chunk:
            print("CLOSED", flush=True)
            return
        head += chunk
    print("REQUEST", flush=True)
    # Sleeps with an eye on the socket: readable with nothing to read means the peer closed.
    while True:
        readable, _, _ = select.select([conn], [], [], args.limit)
        if not readable:
            print("OPEN", flush=True)
            return
        try:
            data = conn.recv(4096)
        except ConnectionResetError:
            data = b""
        if not data:
            print("CLOSED", flush=True)
            return


if __name__ == "__main__":
    sys.exit(main())
