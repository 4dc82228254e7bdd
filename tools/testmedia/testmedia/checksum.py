"""File checksum of installed binaries: CRC-32/JAMCRC written as "0x%08X".

JAMCRC is the reflected CRC-32 (polynomial 0x04C11DB7, initial value 0xFFFFFFFF)
without the final exclusive-or, i.e. the bitwise complement of zlib's CRC-32.
"""
import zlib

CHUNK = 1024


def jamcrc(data):
    """JAMCRC of a bytes object as an integer."""
    return (zlib.crc32(data) ^ 0xFFFFFFFF) & 0xFFFFFFFF


def jamcrc_text(data):
    return format_crc(jamcrc(data))


def format_crc(value):
    return "0x%08X" % value


def file_jamcrc(path):
    """Checksum text of a file, read in chunks of 1,024 bytes."""
    crc = 0
    with open(path, "rb") as f:
        while True:
            chunk = f.read(CHUNK)
            if not chunk:
                break
            crc = zlib.crc32(chunk, crc)
    return format_crc((crc ^ 0xFFFFFFFF) & 0xFFFFFFFF)
