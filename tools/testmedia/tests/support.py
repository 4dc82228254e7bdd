"""Helpers of the generator's self-tests: an independent CRC and a built medium."""
import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL_DIR = os.path.dirname(HERE)
MKMEDIA = os.path.join(TOOL_DIR, "mkmedia.py")
sys.path.insert(0, TOOL_DIR)

import testmedia  # noqa: E402,F401


def _table():
    table = []
    for n in range(256):
        c = n
        for _ in range(8):
            c = (c >> 1) ^ 0xEDB88320 if c & 1 else c >> 1
        table.append(c)
    return table


_TABLE = _table()


def reference_jamcrc(data):
    """Reflected CRC-32, initial value 0xFFFFFFFF, no final xor; computed without zlib."""
    crc = 0xFFFFFFFF
    for b in data:
        crc = _TABLE[(crc ^ b) & 0xFF] ^ (crc >> 8)
    return "0x%08X" % crc


class TempDirs:
    def __init__(self):
        self.dirs = []

    def make(self):
        d = tempfile.mkdtemp(prefix="testmedia-")
        self.dirs.append(d)
        return d

    def cleanup(self):
        for d in self.dirs:
            shutil.rmtree(d, ignore_errors=True)


def tree_digest(root, skip=()):
    """{relative path: bytes or link target} of every file below root."""
    import hashlib
    out = {}
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames.sort()
        for name in sorted(filenames):
            p = os.path.join(dirpath, name)
            rel = os.path.relpath(p, root)
            if rel in skip:
                continue
            with open(p, "rb") as f:
                out[rel] = (hashlib.sha256(f.read()).hexdigest(), oct(os.stat(p).st_mode))
    return out
