import os
import random
import tempfile
import unittest

from support import reference_jamcrc
from testmedia import checksum


class ChecksumTest(unittest.TestCase):
    def test_known_values(self):
        cases = [(b"hello\n", "0xC9C5CFDF"), (b"", "0xFFFFFFFF"), (b"123456789", "0x340BC6D9"),
                 (b"abc", "0xCADBBE3D")]
        for data, expected in cases:
            with self.subTest(data=data):
                self.assertEqual(checksum.jamcrc_text(data), expected)
                self.assertEqual(reference_jamcrc(data), expected)

    def test_file_checksum_matches_independent_crc_across_chunks(self):
        rng = random.Random(5)
        for size in (0, 1, 1023, 1024, 1025, 5000):
            data = bytes(rng.randrange(256) for _ in range(size))
            with tempfile.NamedTemporaryFile(delete=False) as f:
                f.write(data)
            try:
                self.assertEqual(checksum.file_jamcrc(f.name), reference_jamcrc(data), size)
            finally:
                os.unlink(f.name)


if __name__ == "__main__":
    unittest.main()
