#!/usr/bin/env python3
"""A fake of the telemetry metrics service on 127.0.0.1, for the tests of its client and of the
telemetry senders. It checks the NXR4 signature of every request with its own code.

    fake_metrics.py --record R --secret S [--cert C --key K] [--script S]

Prints "PORT <n>" once it listens (HTTPS with --cert and --key, else plain HTTP).

--script names a JSON file {"<path>": [answer, ...]}: the answers of a path are given in turn,
each {"status": 200, "headers": {...}, "body": "raw text"} or with "json": <value> in place of
"body", and "delay": <seconds> to wait before answering. When a path has no scripted answer left,
the service answers 200 with an empty body.

--record names a file that gets one JSON line per request: method, path, headers (names in lower
case), body and the signature check ("signature": the credential's access key, region and
service, and whether the signature verified with --secret).
"""

import argparse
import json
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../../nxr_sdk_oidc/testdata"))
sys.path.insert(0, os.path.join(HERE, "../../nxr_runtime/testdata"))
import fake_oidc  # noqa: E402  (its answer writer and server)
import verify_server  # noqa: E402  (its signature check)


def signature(handler, body):
    record = verify_server.verify(handler, body)
    auth = (handler.headers.get_all("authorization") or [""])[0]
    region = service = None
    if "Credential=" in auth:
        parts = auth.split("Credential=", 1)[1].split(",", 1)[0].split("/")
        if len(parts) == 5:
            region, service = parts[2], parts[3]
    return {"ok": record["ok"], "access_key": record.get("access_key"), "region": region, "service": service}


class Handler(fake_oidc.Handler):
    def do_POST(self):
        length = int(self.headers.get("content-length") or 0)
        raw = self.rfile.read(length) if length else b""
        state = self.server.state
        state.log({"method": self.command, "path": self.path,
                   "headers": {k.lower(): v for k, v in self.headers.items()},
                   "body": raw.decode("utf-8", "replace"), "signature": signature(self, raw)})
        answer = state.next_scripted(self.path) or {"status": 200, "body": ""}
        if answer.get("delay"):
            time.sleep(answer["delay"])
        self.answer(answer)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--script")
    parser.add_argument("--record", required=True)
    parser.add_argument("--secret", required=True)
    args = parser.parse_args()
    verify_server.ARGS = args
    script = {}
    if args.script:
        with open(args.script, encoding="utf-8") as f:
            script = json.load(f)
    fake_oidc.serve(Handler, fake_oidc.State(script, args.record, False), args.cert, args.key)


if __name__ == "__main__":
    main()
