#!/usr/bin/python3
"""Writes the zip archives of the extraction tests into the directory given as argument."""
import io
import os
import sys
import zipfile

out = sys.argv[1]


def path(name):
    return os.path.join(out, name)


def write(name, entries, method=zipfile.ZIP_DEFLATED):
    with zipfile.ZipFile(path(name), "w", method) as z:
        for entry_name, data in entries:
            z.writestr(zipfile.ZipInfo(entry_name), data, compress_type=method)


def patch(name, old, new):
    with open(path(name), "rb") as f:
        data = f.read()
    assert old in data and len(old) == len(new)
    with open(path(name), "wb") as f:
        f.write(data.replace(old, new))


class Unseekable(io.RawIOBase):
    def __init__(self, f):
        self.f = f

    def writable(self):
        return True

    def write(self, b):
        return self.f.write(b)

    def flush(self):
        self.f.flush()


write("traversal.zip", [("ok.txt", b"ok"), ("../x", b"escape")])
write("absolute.zip", [("ok.txt", b"ok"), ("/tmp/x", b"escape")])
write("deep_traversal.zip", [("ok.txt", b"ok"), ("a/../../x", b"escape")])
write("dot_dot_inside.zip", [("a/../b", b"b data"), ("./c", b"c data")])
write("nul.zip", [("ok.txt", b"ok"), ("aQQb", b"nul")])
patch("nul.zip", b"aQQb", b"a\0Qb")
write("non_utf8.zip", [("QQQ.txt", b"x")])
patch("non_utf8.zip", b"QQQ.txt", b"\xff\xfeQ.txt")
write("bzip2.zip", [("a.txt", b"bz" * 100)], zipfile.ZIP_BZIP2)
write("bad_crc.zip", [("a.txt", b"the data")], zipfile.ZIP_STORED)
crc = zipfile.crc32(b"the data").to_bytes(4, "little")
patch("bad_crc.zip", crc, bytes(b ^ 0xFF for b in crc))
write("damaged.zip", [("first.txt", b"fine"), ("a.txt", os.urandom(4096) + b"z" * 100000)])
with open(path("damaged.zip"), "r+b") as f:
    data = bytearray(f.read())
    at = data.index(b"a.txt") + len(b"a.txt") + 2000
    data[at:at + 64] = bytes(64)
    f.seek(0)
    f.write(data)
with open(path("truncated.zip"), "wb") as f:
    full = open(path("damaged.zip"), "rb").read()
    f.write(full[: len(full) // 2])
with open(path("not_a_zip.zip"), "wb") as f:
    f.write(b"this is plain text, not an archive\n" * 10)
write("duplicate.zip", [("a.txt", b"first"), ("a.txt", b"second")])
write("file_then_child.zip", [("a", b"file"), ("a/b", b"child")])
write("empty.zip", [])
with open(path("descriptors.zip"), "wb") as f:
    with zipfile.ZipFile(Unseekable(f), "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("streamed/one.txt", b"one " * 1000)
        z.writestr("two.txt", b"two")
