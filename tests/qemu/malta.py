"""Runs qemu-system-mips on the Malta board with the console on stdout, finds the stream in a
loader image and reads the payload kernel's report. The one home of the Malta command line:
the qemu test tier imports it (boot_test.py beside it), the boot benchmark too (its CMake target
puts this directory on PYTHONPATH), and scripts/boot runs it as a program:

  malta.py --qemu QEMU --kernel LOADER.elf [--monitor] [--kernel-console] [--append ARGS]

boots the ELF file with the board's console on this terminal (with --monitor, QEMU's monitor
shares it: Ctrl-A X ends QEMU; with --kernel-console, the ISA UART, where Linux prints, shares it
too; --append gives the kernel its command line)."""
import argparse
import os
import re
import select
import subprocess
import sys
import time

LOAD_PHYSICAL = 0x00060000
MEMORY_MB = 128


def qemu_command(qemu, kernel_elf=None, bios=None, raw=None, raw_addr=LOAD_PHYSICAL,
                 icount=False, memory_mb=MEMORY_MB, console="stdio", kernel_console=False,
                 monitor=False, append=None):
    """The QEMU command line for one boot: either QEMU's own loader takes an ELF (-kernel), or
    a -bios stub of ours starts a raw image that QEMU's loader device put at raw_addr. The
    loader's console (the CBUS UART) goes to the character device backend `console`; with
    kernel_console the ISA UART, where Linux has its console, shares it, so that the two appear
    in the order written; with monitor, QEMU's monitor shares it too (Ctrl-A X ends QEMU).
    `append` is the kernel's command line, which QEMU's boot code hands over in a0 to a3."""
    cmd = [qemu, "-M", "malta", "-cpu", "74Kf", "-m", str(memory_mb), "-display", "none",
           "-monitor", "none", "-no-reboot", "-nodefaults"]
    # The CBUS UART is Malta's third serial port, the ISA UART its first.
    if kernel_console or monitor:
        cmd += ["-chardev", "%s,id=console,mux=on" % console]
        if monitor:
            cmd += ["-mon", "chardev=console"]
        isa = "chardev:console" if kernel_console else "null"
        cmd += ["-serial", isa, "-serial", "null", "-serial", "chardev:console"]
    else:
        cmd += ["-serial", "null", "-serial", "null", "-serial", console]
    if icount:
        cmd += ["-icount", "shift=0,sleep=off"]
    if kernel_elf is not None:
        cmd += ["-kernel", kernel_elf]
    if append is not None:
        cmd += ["-append", append]
    if bios is not None:
        cmd += ["-bios", bios]
    if raw is not None:
        cmd += ["-device", "loader,file=%s,addr=0x%08x,force-raw=on" % (raw, raw_addr)]
    return cmd


class Run:
    def __init__(self, output, returncode, timed_out, stderr):
        self.output = output          # bytes from the console
        self.returncode = returncode  # None when QEMU was ended by us
        self.timed_out = timed_out
        self.stderr = stderr


def run(cmd, timeout, stop_when=None, grace=1.0):
    """Runs QEMU until it exits, or until stop_when(output) holds and `grace` seconds more have
    passed, or until `timeout` seconds; QEMU is killed on every path that leaves it running."""
    proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    output = bytearray()
    stderr = bytearray()
    timed_out = False
    try:
        start = time.monotonic()
        deadline = start + timeout
        streams = {proc.stdout.fileno(): output, proc.stderr.fileno(): stderr}
        while streams:
            now = time.monotonic()
            if now >= deadline:
                timed_out = stop_when is None or not stop_when(bytes(output))
                break
            ready, _, _ = select.select(list(streams), [], [], min(0.2, deadline - now))
            for fd in ready:
                chunk = os.read(fd, 65536)
                if chunk:
                    streams[fd].extend(chunk)
                else:
                    del streams[fd]
            if stop_when is not None and stop_when(bytes(output)):
                deadline = min(deadline, time.monotonic() + grace)
        if not streams:
            proc.wait(timeout=max(0.1, deadline - time.monotonic()))
    except subprocess.TimeoutExpired:
        timed_out = True
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
            returncode = None
        else:
            returncode = proc.returncode
        proc.stdout.close()
        proc.stderr.close()
    return Run(bytes(output), returncode, timed_out, bytes(stderr))


PAYLOAD_REPORT = re.compile(
    rb"payload: a0=([0-9a-f]{8}) a1=([0-9a-f]{8}) a2=([0-9a-f]{8}) a3=([0-9a-f]{8})\n\r"
    rb"payload: count=([0-9a-f]{8}) status=([0-9a-f]{8}) config=([0-9a-f]{8})\n\r"
    rb"payload: size=([0-9a-f]{8}) crc=([0-9a-f]{8}) stored=([0-9a-f]{8}) (ok|BAD)\n\r"
    rb"payload: power off\n\r")


class Report:
    """What the payload kernel printed about itself."""

    def __init__(self, match):
        words = [int(g, 16) for g in match.groups()[:10]]
        self.args = words[0:4]
        self.count, self.status, self.config = words[4:7]
        self.size, self.crc, self.stored = words[7:10]
        self.verdict = match.group(11).decode()
        self.start = match.start()
        self.end = match.end()


def payload_report(output):
    """The payload's report in the console output, or None."""
    match = PAYLOAD_REPORT.search(output)
    return Report(match) if match else None


def find_stream_header(image, kernel_size):
    """Offset of the stream's 13-byte header in a raw loader image: the one place where the
    kernel's size stands as a 64-bit little-endian field 5 bytes after a valid properties byte."""
    size_field = kernel_size.to_bytes(8, "little")
    found = []
    at = image.find(size_field, 5)
    while at >= 0:
        if image[at - 5] < 225:
            found.append(at - 5)
        at = image.find(size_field, at + 1)
    if len(found) != 1:
        sys.exit("cannot locate the stream header (%d candidates)" % len(found))
    return found[0]


def main():
    ap = argparse.ArgumentParser(description="Boots a loader's ELF file on QEMU's Malta board.")
    ap.add_argument("--qemu", required=True)
    ap.add_argument("--kernel", required=True, help="the loader's ELF file")
    ap.add_argument("--monitor", action="store_true",
                    help="QEMU's monitor on the console too (Ctrl-A X ends QEMU)")
    ap.add_argument("--kernel-console", action="store_true",
                    help="the ISA UART (Linux's ttyS0) on the console too")
    ap.add_argument("--append", help="the kernel's command line")
    opts = ap.parse_args()
    cmd = qemu_command(opts.qemu, kernel_elf=opts.kernel, kernel_console=opts.kernel_console,
                       monitor=opts.monitor, append=opts.append)
    os.execvp(cmd[0], cmd)


if __name__ == "__main__":
    main()
