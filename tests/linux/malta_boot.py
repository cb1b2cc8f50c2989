#!/usr/bin/env python3
"""The Linux test kernel on QEMU's Malta board: the malta image of the loader around it, booted
by QEMU's -kernel with a command line that carries a random token, both UARTs on one transcript.
In order: the loader's lines byte for byte, "Linux version", the command line exactly as given,
the init's line and the power-off, after which QEMU ends on its own. The control: the kernel's
own ELF file booted directly with the same command line shows the same "Memory:" line and the
same command line."""
import argparse
import re
import secrets
import sys

import malta                      # tests/qemu, on PYTHONPATH
from boot_test import BOOTED, Checks, on_line

INIT_LINE = b"init: Linux test kernel up, powering off\r\n"
POWER_OFF = b"reboot: Power down\r\n"


def boot(qemu, elf, append, timeout):
    cmd = malta.qemu_command(qemu, kernel_elf=elf, kernel_console=True, append=append)
    print("run: " + " ".join(cmd))
    return malta.run(cmd, timeout)


def line(output, prefix):
    """The first whole line that starts with `prefix`, or None."""
    match = re.search(rb"^" + re.escape(prefix) + rb"[^\r\n]*\r\n", output, re.M)
    return match.group(0) if match else None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--qemu", required=True)
    ap.add_argument("--image", required=True, help="the loader's malta ELF file around the kernel")
    ap.add_argument("--kernel-elf", required=True, help="the kernel's own ELF file")
    ap.add_argument("--timeout", type=float, default=60.0)
    opts = ap.parse_args()
    c = Checks()
    append = "console=ttyS0,38400n8r token=%s" % secrets.token_hex(8)

    result = boot(opts.qemu, opts.image, append, opts.timeout)
    out = result.output
    c.check(not result.timed_out, "QEMU ends on its own within %g s" % opts.timeout)
    c.check(result.returncode == 0, "QEMU exits with status 0 (%s)" % result.returncode)
    booted = on_line(BOOTED)
    if not c.check(out.startswith(booted), "the loader's boot lines come first, byte for byte"):
        print("console: %r" % out[:400])
    at = len(booted)
    for what in (b"Linux version ", b"Kernel command line: %s\r\n" % append.encode(),
                 INIT_LINE, POWER_OFF):
        found = out.find(what, at)
        if not c.check(found >= 0, "then %r" % what):
            print("console after offset %d: %r" % (at, out[at:at + 2000]))
            break
        at = found + len(what)

    direct = boot(opts.qemu, opts.kernel_elf, append, opts.timeout)
    c.check(direct.returncode == 0 and not direct.timed_out,
            "the kernel's ELF booted directly powers off too (%s)" % direct.returncode)
    for prefix in (b"Memory: ", b"Kernel command line: "):
        mine, theirs = line(out, prefix), line(direct.output, prefix)
        c.check(mine is not None and mine == theirs,
                "the same %r line booted directly: %r, %r" % (prefix, mine, theirs))
    return c.failed


if __name__ == "__main__":
    failed = main()
    if failed:
        sys.exit("%d check(s) failed" % failed)
