#!/usr/bin/python3
"""A loopback fake of the token service. Prints "PORT <n>" once it listens.

    gavrel_server.py --secret S --records FILE [--issue-keys]

Every POST to "/" is decoded with urllib's parse_qsl and recorded with the result of checking its
NXR4 signature (verify_server.py's own code, with the secret S) as one JSON line of FILE. The answer depends on the
request's RoleSessionName:
    "error-<CODE>"  an error document with that code (status 400), message "M <CODE>"
    anything else   the action's result document with fixed credentials

With --issue-keys every answer carries new credentials ("ISSUED<n>", "ISSUED-SECRET-<n>",
"ISSUED-TOKEN-<n>"), whose secret the fake then checks signatures made with them against, and an
assumed-role qel of six components in account 123456789012. Each record also holds the request's
"x-orv-security-token" values.
"""
import argparse
import json
import os
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qsl

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "nxr_runtime", "testdata"))
import verify_server  # noqa: E402

LOCK = threading.Lock()
ISSUED = {}  # access key id -> secret, with --issue-keys

RESULT = """<{action}Response xmlns="https://gavrel.orvanecloud.com/doc/2011-06-15/">
  <{action}Result>
    <Credentials>
      <AccessKeyId>RETURNEDKEYID</AccessKeyId>
      <SecretAccessKey>RETURNED-SECRET-9f3a</SecretAccessKey>
      <SessionToken>RETURNED-TOKEN-77c1</SessionToken>
      <Expiration>2030-01-01T00:00:00Z</Expiration>
    </Credentials>
    <AssumedRoleUser><AssumedRoleId>AROA:s</AssumedRoleId><Qel>qel:role/s</Qel></AssumedRoleUser>
    <PackedPolicySize>7</PackedPolicySize>{extra}
  </{action}Result>
  <ResponseMetadata><RequestId>r-1</RequestId></ResponseMetadata>
</{action}Response>"""

WEB_EXTRA = """
    <SubjectFromWebIdentityToken>subject-1</SubjectFromWebIdentityToken>
    <Provider>idp.example</Provider>
    <Audience>aud-1</Audience>"""

ERROR = """<ErrorResponse><Error><Type>Sender</Type><Code>{code}</Code><Message>M {code}</Message></Error>
<RequestId>req-err</RequestId></ErrorResponse>"""


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body, headers=()):
        data = body.encode()
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("content-length", "0")))
        form = parse_qsl(body.decode(), keep_blank_values=True, strict_parsing=False)
        with LOCK:
            secrets = dict(ISSUED)
        record = verify_server.verify(self, body, secrets)
        record.update({"path": self.path, "form": form, "body": body.decode(),
                       "content_type": self.headers.get_all("content-type") or [],
                       "security_token": self.headers.get_all("x-orv-security-token") or []})
        values = dict(form)
        answer = RESULT
        failing = values.get("RoleSessionName", "").startswith("error-")
        if verify_server.ARGS.issue_keys and not failing:
            with LOCK:
                n = len(ISSUED) + 1
                ISSUED["ISSUED%d" % n] = "ISSUED-SECRET-%d" % n
            role = values.get("RoleQel", "").rsplit("/", 1)[-1]
            answer = (RESULT.replace("RETURNEDKEYID", "ISSUED%d" % n)
                      .replace("RETURNED-SECRET-9f3a", "ISSUED-SECRET-%d" % n)
                      .replace("RETURNED-TOKEN-77c1", "ISSUED-TOKEN-%d" % n)
                      .replace("<Qel>qel:role/s</Qel>",
                               "<Qel>qel:orv:gavrel::123456789012:assumed-role/%s/s</Qel>" % role))
            record["issued"] = "ISSUED%d" % n
        with LOCK, open(verify_server.ARGS.records, "a") as out:
            out.write(json.dumps(record) + "\n")
        action = values.get("Action", "")
        session = values.get("RoleSessionName", "")
        if session.startswith("error-"):
            code = session[len("error-"):]
            self.reply(400, ERROR.format(code=code), [("x-orvn-requestid", "req-" + code)])
            return
        extra = WEB_EXTRA if action == "AssumeRoleWithWebIdentity" else ""
        self.reply(200, answer.format(action=action, extra=extra), [("x-orvn-requestid", "req-ok")])


class Server(ThreadingHTTPServer):
    # A client may open dozens of connections at once: with the default queue of 5 the kernel
    # drops the handshakes past it, and a dropped final ACK leaves the client waiting on a
    # connection the server never accepts.
    request_queue_size = 128


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--secret", required=True)
    parser.add_argument("--records", required=True)
    parser.add_argument("--issue-keys", action="store_true")
    verify_server.ARGS = parser.parse_args()
    server = Server(("127.0.0.1", 0), Handler)
    print("PORT", server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
