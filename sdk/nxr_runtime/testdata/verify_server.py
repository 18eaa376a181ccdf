#!/usr/bin/python3
"""A loopback HTTP/1.1 server that checks NXR4 signatures with its own code. Prints "PORT <n>"
once it listens.

    verify_server.py --secret S [--codes 503,200]

Every POST is answered with the next status of --codes (then the last again). Each request's
check is recorded: its x-orv-date, the number of authorization headers, whether the signature
verified, its user-agent values; a 200 carries the records so far as JSON lines in its body.
"""
import argparse
import hashlib
import hmac
import json
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import quote, urlsplit, parse_qsl

LOCK = threading.Lock()
RECORDS = []
ARGS = None


def uri_encode(text, keep):
    return quote(text, safe=keep)


def canonical_path(path):
    kept = []
    for segment in path.split("/"):
        if segment in ("", "."):
            continue
        if segment == "..":
            if kept:
                kept.pop()
            continue
        kept.append(segment)
    out = "/" + "/".join(kept)
    if path.endswith(("/", "/.", "/..")) and not out.endswith("/"):
        out += "/"
    return uri_encode(out, "/-._~")


def canonical_query(query):
    pairs = [(uri_encode(k, "-._~"), uri_encode(v, "-._~")) for k, v in parse_qsl(query, keep_blank_values=True)]
    return "&".join(k + "=" + v for k, v in sorted(pairs))


def collapse(value):
    # Runs of spaces become one (splitting at single spaces leaves empty pieces between them).
    return " ".join(p for p in value.strip(" ").split(" ") if p) if "  " in value else value.strip(" ")


def verify(handler, body, secrets=None):
    """Checks the request's signature with the secret of its access key in `secrets`, else --secret."""
    auths = handler.headers.get_all("authorization") or []
    dates = handler.headers.get_all("x-orv-date") or []
    record = {"date": dates[0] if dates else None, "authorizations": len(auths), "dates": len(dates), "ok": False,
              "x_orv_user_agent": handler.headers.get_all("x-orv-user-agent") or [],
              "user_agent": handler.headers.get_all("user-agent") or []}
    if len(auths) != 1 or len(dates) != 1:
        return record
    auth = auths[0]
    prefix = "NXR4-HMAC-SHA256 Credential="
    if not auth.startswith(prefix):
        return record
    credential, signed, signature = auth[len(prefix):].split(", ")
    access_key, day, region, service, terminator = credential.split("/")
    record["access_key"] = access_key
    signed_headers = signed[len("SignedHeaders="):]
    signature = signature[len("Signature="):]
    lines = []
    for name in signed_headers.split(";"):
        values = handler.headers.get_all(name) or []
        lines.append(name + ":" + ",".join(collapse(v) for v in values))
    url = urlsplit(handler.path)
    creq = "\n".join([handler.command, canonical_path(url.path), canonical_query(url.query)] + lines +
                     ["", signed_headers, hashlib.sha256(body).hexdigest()])
    sts = "\n".join(["NXR4-HMAC-SHA256", dates[0], "/".join([day, region, service, terminator]),
                     hashlib.sha256(creq.encode()).hexdigest()])

    def mac(key, msg):
        return hmac.new(key, msg.encode(), hashlib.sha256).digest()

    secret = (secrets or {}).get(access_key, ARGS.secret)
    key = mac(mac(mac(mac(("NXR4" + secret).encode(), day), region), service), "nxr4_request")
    expected = hmac.new(key, sts.encode(), hashlib.sha256).hexdigest()
    record["ok"] = hmac.compare_digest(expected, signature) and terminator == "nxr4_request" and \
        dates[0].startswith(day)
    return record


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("content-length", "0")))
        with LOCK:
            RECORDS.append(verify(self, body))
            codes = ARGS.codes.split(",")
            status = int(codes[min(len(RECORDS), len(codes)) - 1])
            reply = "\n".join(json.dumps(r, sort_keys=True) for r in RECORDS).encode() if status == 200 else b"busy"
        self.send_response(status)
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)


class Server(ThreadingHTTPServer):
    # A client may open dozens of connections at once: with the default queue of 5 the kernel
    # drops the handshakes past it, and a dropped final ACK leaves the client waiting on a
    # connection the server never accepts.
    request_queue_size = 128


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--secret", required=True)
    parser.add_argument("--codes", default="200")
    ARGS = parser.parse_args()
    server = Server(("127.0.0.1", 0), Handler)
    print("PORT", server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
