#!/usr/bin/env python3
"""Checks payload_pack's output against an independent reading of the payload image format:
size field, CRC-32 (zlib's) over the image with the CRC field as zero, deterministic padding
that compresses like a kernel, and clean failures on bad input."""
import lzma
import os
import subprocess
import sys
import tempfile
import zlib

MAGIC_OFFSET, SIZE_OFFSET, CRC_OFFSET = 0x10, 0x14, 0x18
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def pack(tool, code, size, out):
    return subprocess.run([tool, code, "--size", str(size), "-o", out],
                          capture_output=True, text=True)


def main():
    tool, code_path, _ = sys.argv[1:4]
    code = open(code_path, "rb").read()
    check(code[MAGIC_OFFSET:MAGIC_OFFSET + 4] == b"PAYD", "code carries the header magic")
    with tempfile.TemporaryDirectory() as tmp:
        images = {}
        for size in (len(code), len(code) + 1, 4099, 1 << 20):
            out = os.path.join(tmp, "p%d.bin" % size)
            r = pack(tool, code_path, size, out)
            check(r.returncode == 0 and r.stderr == "", "pack %d succeeds quietly" % size)
            image = open(out, "rb").read()
            images[size] = image
            check(len(image) == size, "image of %d bytes" % size)
            check(int.from_bytes(image[SIZE_OFFSET:SIZE_OFFSET + 4], "big") == size,
                  "size field of %d" % size)
            stored = int.from_bytes(image[CRC_OFFSET:CRC_OFFSET + 4], "big")
            zeroed = image[:CRC_OFFSET] + bytes(4) + image[CRC_OFFSET + 4:]
            check(zlib.crc32(zeroed) == stored, "stored CRC of %d is zlib's CRC-32" % size)
            check(image[:SIZE_OFFSET] == code[:SIZE_OFFSET] and
                  image[CRC_OFFSET + 4:len(code)] == code[CRC_OFFSET + 4:],
                  "code of %d kept apart from the two fields" % size)
        # Deterministic: packing again gives the same bytes; a larger image extends a smaller one.
        again = os.path.join(tmp, "again.bin")
        pack(tool, code_path, 4099, again)
        check(open(again, "rb").read() == images[4099], "packing is deterministic")
        check(images[1 << 20][0x20:4099] == images[4099][0x20:], "padding is the same stream")
        # Compresses roughly like a kernel: neither trivially nor not at all.
        packed = lzma.compress(images[1 << 20], format=lzma.FORMAT_ALONE,
                               filters=[{"id": lzma.FILTER_LZMA1, "lc": 1, "lp": 2, "pb": 2,
                                         "dict_size": 8 << 20}])
        ratio = len(packed) / len(images[1 << 20])
        print("1 MiB image compresses to %.3f" % ratio)
        check(0.2 < ratio < 0.5, "padding compresses to between 20%% and 50%% (%.3f)" % ratio)

        # Bad input: one error line naming the file, non-zero exit, no output left.
        bogus = os.path.join(tmp, "bogus.bin")
        open(bogus, "wb").write(b"\0" * 64)
        cases = [
            ("size below the code", [code_path, "--size", str(len(code) - 1)], code_path),
            ("size beyond the room", [code_path, "--size", "24772609"], "24772609"),
            ("size not a number", [code_path, "--size", "12ab"], "12ab"),
            ("missing code file", [os.path.join(tmp, "none.bin"), "--size", "4096"], "none.bin"),
            ("not a payload", [bogus, "--size", "4096"], bogus),
        ]
        for what, args, named in cases:
            out = os.path.join(tmp, "bad.bin")
            r = subprocess.run([tool] + args + ["-o", out], capture_output=True, text=True)
            lines = r.stderr.splitlines()
            check(r.returncode != 0, what + ": non-zero exit")
            check(len(lines) == 1 and named in lines[0], what + ": one line naming " + named)
            check(not os.path.exists(out) and not os.path.exists(out + ".tmp"),
                  what + ": no output left")
        out = os.path.join(tmp, "no-such-dir", "x.bin")
        r = pack(tool, code_path, 4096, out)
        check(r.returncode != 0 and out in r.stderr, "unwritable output: error names it")
    if failures:
        sys.exit("%d check(s) failed" % len(failures))
    print("all checks passed")


if __name__ == "__main__":
    main()
