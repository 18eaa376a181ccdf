#!/usr/bin/env python3
"""A fake of the OIDC token service on 127.0.0.1 for the tests of the client and the log-ins.

    fake_oidc.py [--cert C --key K] [--script S] [--record R] [--rotate-refresh-tokens]

Prints "PORT <n>" once it listens (HTTPS with --cert and --key, else plain HTTP).

--script names a JSON file {"<path>": [answer, ...]}: the answers of a path are given in turn,
each {"status": 200, "headers": {...}, "body": "raw text"} or with "json": <value> in place of
"body"; "request_id": false leaves out the default "x-orvn-requestid" header; "delay": seconds
waits that long before answering. When a path has no scripted answer left, the service answers
as a small working token service:

    POST /client/register        a registration of "fake-client-id" / "fake-client-secret"
    POST /device_authorization   device code "fake-device-code", user code "FAKE-CODE"
    GET  /authorize              the authorize page of the browser log-in: approves at once and
                                 redirects (302) to the query's redirect_uri with a new code and
                                 the query's state
    POST /token                  the device-code, authorization-code and refresh-token grants
                                 give "fake-access-token-<n>" and "fake-refresh-token-<n>";
                                 a grant without its code is InvalidGrantException, another
                                 grant UnsupportedGrantTypeException. A code that /authorize
                                 gave must come with its redirect URI and the verifier of its
                                 S256 challenge, once, else InvalidGrantException.

With --rotate-refresh-tokens a refresh token can be used once: using it again is
InvalidGrantException.

--record names a file that gets one JSON line per request: method, path, headers (names in
lower case) and body.
"""

import argparse
import base64
import hashlib
import http.server
import itertools
import json
import ssl
import sys
import threading
import time
import urllib.parse

DEVICE_GRANT = "urn:ietf:params:oauth:grant-type:device_code"


class State:
    def __init__(self, script, record, rotate):
        self.script = script
        self.record = record
        self.rotate = rotate
        self.used_refresh_tokens = set()
        self.codes = {}
        self.lock = threading.Lock()
        self.counter = itertools.count(1)

    def use_refresh_token(self, token):
        """False when the token was used before and tokens rotate."""
        with self.lock:
            if not self.rotate:
                return True
            if token in self.used_refresh_tokens:
                return False
            self.used_refresh_tokens.add(token)
            return True

    def grant_code(self, challenge, redirect_uri):
        with self.lock:
            code = "fake-auth-code-%d" % next(self.counter)
            self.codes[code] = (challenge, redirect_uri)
            return code

    def take_code(self, code):
        """(challenge, redirect_uri) of a code /authorize gave, once; None for another code."""
        with self.lock:
            return self.codes.pop(code, None)

    def next_scripted(self, path):
        with self.lock:
            answers = self.script.get(path)
            if answers:
                return answers.pop(0)
            return None

    def log(self, entry):
        if not self.record:
            return
        with self.lock:
            with open(self.record, "a", encoding="utf-8") as f:
                f.write(json.dumps(entry) + "\n")

    def number(self):
        with self.lock:
            return next(self.counter)


def error(status, code, description):
    return {"status": status, "headers": {"x-orvn-errortype": code},
            "json": {"error": code, "error_description": description}}


def token_answer(n):
    return {"status": 200, "json": {"accessToken": "fake-access-token-%d" % n, "tokenType": "Bearer",
                                    "expiresIn": 3600, "refreshToken": "fake-refresh-token-%d" % n}}


def default_answer(state, path, body):
    try:
        request = json.loads(body or "{}")
    except ValueError:
        return error(400, "InvalidRequestException", "the body is not JSON")
    if not isinstance(request, dict):
        return error(400, "InvalidRequestException", "the body is not an object")
    if path == "/client/register":
        now = int(time.time())
        return {"status": 200, "json": {"clientId": "fake-client-id", "clientSecret": "fake-client-secret",
                                        "clientIdIssuedAt": now, "clientSecretExpiresAt": now + 90 * 86400}}
    if path == "/device_authorization":
        if not request.get("clientId"):
            return error(400, "InvalidClientException", "no client id")
        return {"status": 200, "json": {"deviceCode": "fake-device-code", "userCode": "FAKE-CODE",
                                        "verificationUri": "https://device.fake.test/",
                                        "verificationUriComplete": "https://device.fake.test/?user_code=FAKE-CODE",
                                        "expiresIn": 600, "interval": 1}}
    if path == "/token":
        grant = request.get("grantType")
        needed = {DEVICE_GRANT: ["deviceCode"], "authorization_code": ["code", "codeVerifier"],
                  "refresh_token": ["refreshToken"]}.get(grant)
        if needed is None:
            return error(400, "UnsupportedGrantTypeException", "unsupported grant")
        if any(not request.get(k) for k in needed):
            return error(400, "InvalidGrantException", "the grant is incomplete")
        if grant == "refresh_token" and not state.use_refresh_token(request["refreshToken"]):
            return error(400, "InvalidGrantException", "the refresh token was used already")
        if grant == "authorization_code":
            given = state.take_code(request["code"])
            if given is not None:
                challenge, redirect_uri = given
                digest = hashlib.sha256(request["codeVerifier"].encode("utf-8")).digest()
                if base64.urlsafe_b64encode(digest).decode("ascii").rstrip("=") != challenge:
                    return error(400, "InvalidGrantException", "the code verifier does not match")
                if request.get("redirectUri") != redirect_uri:
                    return error(400, "InvalidGrantException", "the redirect URI differs")
        return token_answer(state.number())
    return {"status": 404, "body": ""}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # The content type of an answer that names none.
    content_type = "application/json"

    def log_message(self, *args):
        pass

    def do_POST(self):
        length = int(self.headers.get("content-length") or 0)
        body = self.rfile.read(length).decode("utf-8", "replace") if length else ""
        state = self.server.state
        state.log({"method": self.command, "path": self.path,
                   "headers": {k.lower(): v for k, v in self.headers.items()}, "body": body})
        answer = state.next_scripted(self.path) or default_answer(state, self.path, body)
        self.answer(answer)

    def do_GET(self):
        state = self.server.state
        state.log({"method": self.command, "path": self.path,
                   "headers": {k.lower(): v for k, v in self.headers.items()}, "body": ""})
        path, _, query = self.path.partition("?")
        scripted = state.next_scripted(path)
        if scripted is not None:
            self.answer(scripted)
            return
        if path != "/authorize":
            self.answer({"status": 404, "body": ""})
            return
        params = dict(urllib.parse.parse_qsl(query, keep_blank_values=True))
        redirect_uri = params.get("redirect_uri", "")
        if (params.get("response_type") != "code" or params.get("code_challenge_method") != "S256"
                or not params.get("code_challenge") or not redirect_uri.startswith("http://127.0.0.1:")):
            self.answer({"status": 400, "body": "bad authorize request"})
            return
        code = state.grant_code(params["code_challenge"], redirect_uri)
        location = redirect_uri + "?" + urllib.parse.urlencode({"code": code, "state": params.get("state", "")})
        self.answer({"status": 302, "headers": {"location": location}, "body": ""})

    def answer(self, answer):
        if answer.get("delay"):
            time.sleep(answer["delay"])
        if "json" in answer:
            payload = json.dumps(answer["json"], separators=(",", ":")).encode("utf-8")
        else:
            payload = answer.get("body", "").encode("utf-8")
        self.send_response(answer.get("status", 200))
        headers = dict(answer.get("headers", {}))
        if answer.get("request_id", True) and not any(k.lower() == "x-orvn-requestid" for k in headers):
            headers["x-orvn-requestid"] = "fake-request-%d" % self.server.state.number()
        if not any(k.lower() == "content-type" for k in headers):
            headers["content-type"] = self.content_type
        for name, value in headers.items():
            self.send_header(name, value)
        self.send_header("content-length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)


class Server(http.server.ThreadingHTTPServer):
    # A client may open dozens of connections at once (a burst of first sends): with the default
    # queue of 5 the kernel drops the handshakes past it, and a dropped final ACK leaves the
    # client waiting on a connection the server never accepts.
    request_queue_size = 128


def serve(handler, state, cert, key):
    """Serves `handler` with `state` on 127.0.0.1 (HTTPS with a certificate) and prints "PORT <n>"."""
    server = Server(("127.0.0.1", 0), handler)
    server.daemon_threads = True
    server.state = state
    if cert and key:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    sys.stdout.write("PORT %d\n" % server.server_address[1])
    sys.stdout.flush()
    server.serve_forever()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--script")
    parser.add_argument("--record")
    parser.add_argument("--rotate-refresh-tokens", action="store_true")
    args = parser.parse_args()
    script = {}
    if args.script:
        with open(args.script, encoding="utf-8") as f:
            script = json.load(f)
    serve(Handler, State(script, args.record, args.rotate_refresh_tokens), args.cert, args.key)


if __name__ == "__main__":
    main()
