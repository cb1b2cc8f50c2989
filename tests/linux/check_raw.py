#!/usr/bin/env python3
"""The Linux test kernel's raw file against its ELF file, as readelf sees it: the ELF's one
loadable segment is linked at the Load address 0x80060000, and the raw file is that segment's
bytes, so that its first byte is the one at 0x80060000. Entered there, it runs: zeros (NOPs)
up to the first instruction, a jump to the ELF's entry point."""
import argparse
import re
import subprocess
import sys

LOAD_ADDRESS = 0x80060000


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--readelf", required=True)
    ap.add_argument("elf")
    ap.add_argument("raw")
    opts = ap.parse_args()
    headers = subprocess.run([opts.readelf, "-h", "-l", "-W", opts.elf], capture_output=True,
                             text=True, check=True).stdout
    entry = int(re.search(r"Entry point address:\s+0x([0-9a-f]+)", headers).group(1), 16)
    loads = re.findall(r"^\s*LOAD\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+"
                       r"0x([0-9a-f]+)", headers, re.M)
    failed = []

    def check(cond, what):
        print(("ok:   " if cond else "FAIL: ") + what)
        if not cond:
            failed.append(what)

    check(len(loads) == 1, "one loadable segment (%d)" % len(loads))
    offset, vaddr, _, filesz = (int(v, 16) for v in loads[0])
    check(vaddr == LOAD_ADDRESS, "linked at 0x%08x (0x%08x)" % (LOAD_ADDRESS, vaddr))
    elf = open(opts.elf, "rb").read()
    raw = open(opts.raw, "rb").read()
    check(raw == elf[offset:offset + filesz],
          "the raw file is the segment's %d bytes (%d bytes)" % (filesz, len(raw)))
    first = next((i for i in range(0, len(raw), 4) if raw[i:i + 4] != bytes(4)), len(raw))
    word = int.from_bytes(raw[first:first + 4], "big")
    pc = LOAD_ADDRESS + first
    target = ((pc + 4) & 0xF0000000) | (word & 0x03FFFFFF) << 2
    check(word >> 26 == 2 and target == entry,
          "at offset 0x%x, after NOPs, j 0x%08x to the entry point 0x%08x" % (first, target, entry))
    return len(failed)


if __name__ == "__main__":
    if main():
        sys.exit("the raw file does not match its ELF file")
