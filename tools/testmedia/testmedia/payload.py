"""Deterministic file contents and archives.

Every byte the generator writes is a function of the description and the seed:
contents come from a seeded generator keyed by the file's identity, and tar and
gzip headers carry fixed times, owners and names.
"""
import gzip
import hashlib
import io
import random
import tarfile

FIXED_MTIME = 1700000000  # 2023-11-14T22:13:20Z, used for every tar member
GZIP_MTIME = 0
_WORDS = (
    "backup restore client media agent index stream chunk block volume snapshot "
    "policy storage job schedule retention archive deduplication catalogue instance "
    "service network port registry update package binary checksum transaction "
    "install directory permission group owner mode file path library entry point "
    "alpha bravo charlie delta echo foxtrot golf hotel india juliet kilo lima mike"
).split()
_POOL_SIZE = 1 << 18
_pools = {}


def _rng(seed, key):
    digest = hashlib.sha256(("%s\0%s" % (seed, key)).encode()).digest()
    return random.Random(int.from_bytes(digest[:8], "big"))


def _pool(seed):
    """A quarter MiB of word text, built once per seed, that contents are cut from."""
    pool = _pools.get(seed)
    if pool is None:
        rng = _rng(seed, "word-pool")
        parts, total = [], 0
        while total < _POOL_SIZE:
            line = " ".join(rng.choice(_WORDS) for _ in range(rng.randint(4, 14)))
            line += " %d\n" % rng.randint(0, 999999)
            parts.append(line)
            total += len(line)
        pool = "".join(parts).encode()[:_POOL_SIZE]
        _pools[seed] = pool
    return pool


def make_bytes(seed, key, size, binary=False):
    """`size` bytes for the file identified by `key`: text lines cut from a shared
    word pool at random places; binary contents get a few random bytes in every
    4 KiB block, so they compress well but not trivially."""
    if size <= 0:
        return b""
    rng = _rng(seed, key)
    pool = _pool(seed)
    out = bytearray()
    block = 4096
    while len(out) < size:
        n = min(block, size - len(out))
        start = rng.randrange(0, len(pool) - n)
        chunk = bytearray(pool[start:start + n])
        if binary:
            for _ in range(max(1, n // 256)):
                pos = rng.randrange(0, n)
                chunk[pos] = rng.randrange(0, 256)
        out += chunk
    if not binary and size > 1:
        out[-1:] = b"\n"
    return bytes(out)


def random_bytes(seed, key, size):
    """`size` bytes that do not compress (uniformly random, deterministic from the
    seed and the file's identity); for benchmarks of incompressible payloads."""
    if size <= 0:
        return b""
    return _rng(seed, key).randbytes(size)


def gzip_bytes(data):
    """gzip stream without a file name and with a zero time stamp."""
    buf = io.BytesIO()
    with gzip.GzipFile(filename="", mode="wb", fileobj=buf, mtime=GZIP_MTIME, compresslevel=6) as gz:
        gz.write(data)
    return buf.getvalue()


class TarMember:
    """One member to write: kind is "file", "dir", "symlink" or "hardlink"."""

    def __init__(self, name, kind="file", data=b"", mode=0o644, linkname=""):
        self.name = name
        self.kind = kind
        self.data = data
        self.mode = mode
        self.linkname = linkname


def tar_bytes(members):
    """A ustar/GNU tar holding `members` in the given order, with fixed owners and
    times. Names are stored exactly as given (a directory keeps the trailing "/"
    its name is given with)."""
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w", format=tarfile.GNU_FORMAT) as tar:
        for m in members:
            info = tarfile.TarInfo(m.name)
            info.mtime = FIXED_MTIME
            info.uid = info.gid = 0
            info.uname = info.gname = "root"
            info.mode = m.mode
            if m.kind == "dir":
                info.type = tarfile.DIRTYPE
                tar.addfile(info)
            elif m.kind == "symlink":
                info.type = tarfile.SYMTYPE
                info.linkname = m.linkname
                tar.addfile(info)
            elif m.kind == "hardlink":
                info.type = tarfile.LNKTYPE
                info.linkname = m.linkname
                tar.addfile(info)
            else:
                info.size = len(m.data)
                tar.addfile(info, io.BytesIO(m.data))
    return buf.getvalue()


def stored_tar_names(data):
    """Member names exactly as stored in the raw headers of a tar (read without
    tarfile, so that a name normalisation of the writer is seen, not hidden)."""
    names = []
    pos = 0
    pending_long = None
    while pos + 512 <= len(data):
        header = data[pos:pos + 512]
        if header == b"\0" * 512:
            break
        name = header[0:100].split(b"\0", 1)[0].decode("utf-8")
        prefix = header[345:500].split(b"\0", 1)[0].decode("utf-8") if header[257:262] == b"ustar" else ""
        size = int(header[124:136].split(b"\0", 1)[0].strip() or b"0", 8)
        typeflag = header[156:157]
        body = (size + 511) // 512 * 512
        if typeflag == b"L":  # GNU long name
            pending_long = data[pos + 512:pos + 512 + size].split(b"\0", 1)[0].decode("utf-8")
            pos += 512 + body
            continue
        if pending_long is not None:
            name, pending_long = pending_long, None
        elif prefix and header[257:263] == b"ustar\0":
            name = prefix + "/" + name
        names.append(name)
        pos += 512 + body
    return names
