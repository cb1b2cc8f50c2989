#!/usr/bin/env python3
"""One boot of the Malta board in QEMU, checked against what the loader and the payload kernel
must print. Scenarios:

  bare        the -bios stub starts the payload kernel itself (no loader): its report, "ok"
  bare-bad    the same with one payload byte flipped: the payload says "BAD"
  elf         -kernel LOADER.elf: the loader's boot lines byte for byte, then the payload's
              report: "ok", Status and Config as the loader leaves them
  stub        -bios stub + the raw image at the Load address: as elf, and a0 to a3 equal to the
              stub's words, Status exactly as the loader makes it from the stub's
  properties  raw image with the stream's properties byte set to a bad value: halts with its text
  data-error  raw image with the range-coded data damaged: halts with its text
"""
import argparse
import os
import sys
import tempfile

import malta  # beside this file

BANNER = ("\n\nTarvel kernel loader for AR7XXX/AR9XXX\n"
          "LZMA kernel unpacker for big-endian MIPS32r2\n")
BOOTED = BANNER + "Decompressing kernel... done!\nStarting kernel at 80060000...\n\n"
BAD_PROPERTIES = BANNER + "Incorrect LZMA stream properties!\n\nSystem halted!\n"
DATA_ERROR = BANNER + "Decompressing kernel... failed, data error!\n\nSystem halted!\n"

STUB_STATUS = 0x0040FF17  # what the stub leaves in Status (bios_stub.S)
STATUS_LOW_BITS = 0x1F    # KSU, ERL, EXL, IE
STATUS_CU0 = 1 << 28


def on_line(text):
    """Console bytes of a text: each newline goes out as LF then CR."""
    return text.replace("\n", "\n\r").encode("ascii")


class Checks:
    def __init__(self):
        self.failed = 0

    def check(self, cond, what):
        print(("ok:   " if cond else "FAIL: ") + what)
        if not cond:
            self.failed += 1
        return cond


def damaged_copy(raw, tmp, scenario, kernel_size, properties):
    image = bytearray(open(raw, "rb").read())
    header = malta.find_stream_header(image, kernel_size)
    if scenario == "properties":
        image[header] = properties
    else:
        # Code bytes of all ones: the first symbol decodes as a match at the first position,
        # a distance beyond the bytes unpacked so far.
        for i in range(header + 14, min(len(image), header + 64)):
            image[i] = 0xFF
    path = os.path.join(tmp, "damaged.bin")
    open(path, "wb").write(image)
    return path


def flipped_copy(raw, tmp, offset):
    image = bytearray(open(raw, "rb").read())
    image[offset] ^= 0x01
    path = os.path.join(tmp, "flipped.bin")
    open(path, "wb").write(image)
    return path


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("scenario", choices=["bare", "bare-bad", "elf", "stub", "properties",
                                         "data-error"])
    ap.add_argument("--qemu", required=True)
    ap.add_argument("--kernel", help="the loader's ELF wrapper (elf)")
    ap.add_argument("--bios", help="the stub's -bios image")
    ap.add_argument("--raw", help="the raw image the stub starts")
    ap.add_argument("--kernel-size", type=int, required=True,
                    help="size of the payload kernel in the image")
    ap.add_argument("--args", nargs=4, type=lambda s: int(s, 0), metavar="WORD",
                    help="a0 to a3 as the stub sets them")
    ap.add_argument("--memory-args", action="store_true",
                    help="a0 = 2 and a3 = the RAM size, as QEMU's Malta boot code sets them")
    ap.add_argument("--properties", type=lambda s: int(s, 0), default=0xE1)
    ap.add_argument("--timeout", type=float, default=60.0)
    opts = ap.parse_args()
    c = Checks()

    with tempfile.TemporaryDirectory() as tmp:
        raw = opts.raw
        if opts.scenario in ("properties", "data-error"):
            raw = damaged_copy(raw, tmp, opts.scenario, opts.kernel_size, opts.properties)
        elif opts.scenario == "bare-bad":
            raw = flipped_copy(raw, tmp, opts.kernel_size // 2)
        if opts.scenario == "elf":
            cmd = malta.qemu_command(opts.qemu, kernel_elf=opts.kernel)
        else:
            cmd = malta.qemu_command(opts.qemu, bios=opts.bios, raw=raw)
        print("run: " + " ".join(cmd))

        if opts.scenario in ("properties", "data-error"):
            expected = on_line(BAD_PROPERTIES if opts.scenario == "properties" else DATA_ERROR)
            # The loader halts in a loop: wait for its last text, then a while for anything
            # more, within a bounded time; QEMU is killed after.
            result = malta.run(cmd, min(opts.timeout, 20.0),
                               stop_when=lambda out: len(out) >= len(expected), grace=2.0)
            c.check(not result.timed_out, "the halt texts appear within the bounded wait")
            c.check(result.output == expected,
                    "console is exactly the halt transcript: %r" % result.output)
            c.check(result.returncode is None, "the board stays halted until QEMU is ended")
            return c.failed

        result = malta.run(cmd, opts.timeout)
        c.check(not result.timed_out, "QEMU ends on its own within %g s" % opts.timeout)
        c.check(result.returncode == 0, "QEMU exits with status 0 after the power-off (%s)"
                % result.returncode)
        if result.stderr:
            print("qemu stderr: " + result.stderr.decode(errors="replace"))
        report = malta.payload_report(result.output)
        if not c.check(report is not None, "the payload's report is on the console"):
            print("console: %r" % result.output)
            return c.failed
        c.check(report.end == len(result.output), "nothing follows the payload's report")
        if opts.scenario in ("bare", "bare-bad"):
            c.check(report.start == 0, "the payload's report is all there is")
        else:
            c.check(result.output[:report.start] == on_line(BOOTED),
                    "the loader's boot lines, byte for byte: %r" % result.output[:report.start])
        c.check(report.size == opts.kernel_size, "payload size %d" % report.size)
        want = "BAD" if opts.scenario == "bare-bad" else "ok"
        c.check(report.verdict == want, "payload CRC check says %s (crc %08x, stored %08x)"
                % (report.verdict, report.crc, report.stored))
        if opts.args:
            c.check(report.args == opts.args, "a0 to a3 as the stub set them: %s"
                    % " ".join("%08x" % a for a in report.args))
        if opts.memory_args:
            c.check(report.args[0] == 2 and report.args[3] == malta.MEMORY_MB << 20,
                    "a0 = 2 and a3 = %d MiB as QEMU's own boot code set them: %s"
                    % (malta.MEMORY_MB, " ".join("%08x" % a for a in report.args)))
        if opts.scenario in ("elf", "stub"):
            c.check(report.status & STATUS_CU0 != 0, "Status CU0 set (%08x)" % report.status)
            c.check(report.status & STATUS_LOW_BITS == 0,
                    "Status KSU, ERL, EXL and IE clear (%08x)" % report.status)
            c.check(report.config & 7 == 3, "Config K0 = 3 (%08x)" % report.config)
        if opts.scenario == "stub":
            want_status = (STUB_STATUS | 0x1000001F) ^ 0x1F
            c.check(report.status == want_status,
                    "Status %08x: the stub's bits kept, CU0 set, bits 4..0 clear" % want_status)
    return c.failed


if __name__ == "__main__":
    failed = main()
    if failed:
        sys.exit("%d check(s) failed" % failed)
