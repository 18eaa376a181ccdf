#!/usr/bin/env python3
"""A fake of the identity-pool service (JSON 1.1) on 127.0.0.1, for the tests of its client and
of the telemetry credentials.

    fake_pelvane.py --record R [--cert C --key K] [--script S] [--lifetime SECONDS]

Prints "PORT <n>" once it listens (HTTPS with --cert and --key, else plain HTTP).

--script names a JSON file {"<operation>": [answer, ...]}, the operation being what follows
"NXRPelvaneIdentityService." in "x-orv-target". The answers of an operation are given in turn,
each {"status": 200, "headers": {...}, "body": "raw text"} or with "json": <value> in place of
"body"; "request_id": false leaves out the default "x-orvn-requestid" header. When an operation
has no scripted answer left, the service answers as a small working identity pool:

    GetId                      {"IdentityId": "<region>:fake-identity-<n>"} for the pool
                               "<region>:<anything>"; no IdentityPoolId is InvalidParameterException
    GetCredentialsForIdentity  the identity id and Credentials: "FAKEPELVANEACCESSKEY",
                               "fake-pelvane-secret-key", "fake-pelvane-session-token-<n>" and an
                               Expiration --lifetime seconds from now (3600); an identity id it did
                               not give is ResourceNotFoundException
    anything else              UnknownOperationException

Errors are {"__type": <code>, "message": <text>} with status 400. --record names a file that
gets one JSON line per request: method, path, target, headers (names in lower case) and body.
"""

import argparse
import json
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../nxr_sdk_oidc/testdata"))
import fake_oidc  # noqa: E402  (its answer writer and server)

PREFIX = "NXRPelvaneIdentityService."


class State(fake_oidc.State):
    def __init__(self, script, record, lifetime):
        super().__init__(script, record, False)
        self.lifetime = lifetime
        self.identities = set()


def error(code, message):
    return {"status": 400, "json": {"__type": code, "message": message}}


def default_answer(state, operation, body):
    try:
        request = json.loads(body or "{}")
    except ValueError:
        return error("InvalidParameterException", "the body is not JSON")
    if not isinstance(request, dict):
        return error("InvalidParameterException", "the body is not an object")
    if operation == "GetId":
        pool = request.get("IdentityPoolId")
        if not isinstance(pool, str) or ":" not in pool:
            return error("InvalidParameterException", "IdentityPoolId is missing or malformed")
        identity = "%s:fake-identity-%d" % (pool.split(":", 1)[0], state.number())
        with state.lock:
            state.identities.add(identity)
        return {"status": 200, "json": {"IdentityId": identity}}
    if operation == "GetCredentialsForIdentity":
        identity = request.get("IdentityId")
        if not isinstance(identity, str):
            return error("InvalidParameterException", "IdentityId is missing")
        with state.lock:
            known = identity in state.identities
        if not known:
            return error("ResourceNotFoundException", "Identity '%s' not found." % identity)
        return {"status": 200, "json": {"IdentityId": identity, "Credentials": {
            "AccessKeyId": "FAKEPELVANEACCESSKEY", "SecretKey": "fake-pelvane-secret-key",
            "SessionToken": "fake-pelvane-session-token-%d" % state.number(),
            "Expiration": int(time.time()) + state.lifetime}}}
    return error("UnknownOperationException", operation)


class Handler(fake_oidc.Handler):
    content_type = "application/x-orv-json-1.1"

    def do_POST(self):
        length = int(self.headers.get("content-length") or 0)
        body = self.rfile.read(length).decode("utf-8", "replace") if length else ""
        target = self.headers.get("x-orv-target", "")
        operation = target[len(PREFIX):] if target.startswith(PREFIX) else target
        state = self.server.state
        state.log({"method": self.command, "path": self.path, "target": target,
                   "headers": {k.lower(): v for k, v in self.headers.items()}, "body": body})
        self.answer(state.next_scripted(operation) or default_answer(state, operation, body))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--script")
    parser.add_argument("--record", required=True)
    parser.add_argument("--lifetime", type=int, default=3600)
    args = parser.parse_args()
    script = {}
    if args.script:
        with open(args.script, encoding="utf-8") as f:
            script = json.load(f)
    fake_oidc.serve(Handler, State(script, args.record, args.lifetime), args.cert, args.key)


if __name__ == "__main__":
    main()
