#!/usr/bin/python3
"""Checks that every body of a reading-fixture file (JSON lines) is valid JSON exactly when its
"json_valid" says so. Prints each mismatch; exits 1 if there is one.

    check_fixtures.py FILE...
"""
import json
import sys

bad = 0
for path in sys.argv[1:]:
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            if not line.strip():
                continue
            case = json.loads(line)
            try:
                json.loads(case["body"])
                valid = True
            except ValueError:
                valid = False
            if valid != case["json_valid"]:
                print("%s:%d: %r is %s JSON" % (path, number, case["body"], "valid" if valid else "not valid"))
                bad += 1
sys.exit(1 if bad else 0)
