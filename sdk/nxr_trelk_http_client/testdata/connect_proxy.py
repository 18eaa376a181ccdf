#!/usr/bin/python3
"""A CONNECT-only proxy on 127.0.0.1 that requires exact Basic credentials; prints "PORT <n>".

    connect_proxy.py USER PASSWORD
"""
import base64
import os
import socket
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../common/test_support/testdata"))
import tls_server  # noqa: E402


def pump(src, dst):
    try:
        while True:
            data = src.recv(65536)
            if not data:
                break
            dst.sendall(data)
    except OSError:
        pass
    finally:
        try:
            dst.shutdown(socket.SHUT_WR)
        except OSError:
            pass


def serve(client, expected):
    head = b""
    while b"\r\n\r\n" not in head:
        data = client.recv(4096)
        if not data:
            client.close()
            return
        head += data
    lines = head.split(b"\r\n")
    target = lines[0].split(b" ")[1].decode()
    auth = [l.split(b":", 1)[1].strip() for l in lines[1:] if l.lower().startswith(b"proxy-authorization:")]
    if auth != [expected]:
        client.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n")
        client.close()
        return
    host, port = target.rsplit(":", 1)
    upstream = socket.create_connection((host.strip("[]"), int(port)))
    client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
    threading.Thread(target=pump, args=(upstream, client), daemon=True).start()
    pump(client, upstream)


def main():
    expected = b"Basic " + base64.b64encode((sys.argv[1] + ":" + sys.argv[2]).encode())
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    s.listen(16)
    print("PORT", s.getsockname()[1], flush=True)
    threading.Thread(target=tls_server.exit_with_parent, args=(os.getppid(),), daemon=True).start()
    while True:
        c, _ = s.accept()
        threading.Thread(target=serve, args=(c, expected), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
