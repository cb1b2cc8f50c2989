#!/usr/bin/env python3
"""Boot benchmark: a whole boot of the malta image on QEMU's Malta board with -icount shift=0
(one guest instruction per nanosecond of virtual time), measured by the CP0 Count that the
payload kernel reads at its first instruction (startup zeroes Count before the self-copy; the
dozen instructions before that are not counted).

1. Count rate: a calibration program runs a known number of instructions between zeroing and
   reading Count.
2. The boot of the full-size image entered at the Load address, and the same image entered at
   the Run address (startup then skips the self-copy and its cache maintenance): the difference
   is the self-copy's cost.
3. Where the instructions go: QEMU's exec trace (-d in_asm,exec,nochain) of smaller boots,
   streamed through a FIFO, gives every translation block's executions and size; blocks are put
   into the boot's stages by address and content (startup at the load-time image; the copy loop,
   the cache loops by their cache instructions; the rest of the loader at the Run address).
   The loops cost a fixed number of instructions per word or line, which scale to the full size
   exactly; two profile sizes separate the decoder's fixed cost (console texts, header, table
   set-up) from its cost per byte.
4. The loader's code size: the executable sections of the linked-in object against 5,360 bytes.
5. Beside the demo's figure, the same span for the Linux test kernel, which reads no Count: soc
   images of both kernels on the target tests' emulated board (Unicorn), whose count of
   instructions by translated blocks runs from the loader's entry to the kernel's entry.
"""
import argparse
import bisect
import os
import re
import subprocess
import sys
import tempfile
import threading

import malta  # tests/qemu/malta.py, on PYTHONPATH

RUN_ADDRESS = 0x81800000
RUN_PHYSICAL = 0x01800000
LOAD_ADDRESS = 0x80060000
EXAMPLE_CODE_BYTES = 5360
CALIBRATION_INSTRUCTIONS = 3 * 10000000 + 2  # count_rate.S


def count_rate(qemu, bios):
    run = malta.run(malta.qemu_command(qemu, bios=bios, icount=True), 120)
    ticks = int(run.output.strip(), 16)
    return CALIBRATION_INSTRUCTIONS / ticks, ticks


def boot_count(qemu, bios, raw, addr):
    run = malta.run(malta.qemu_command(qemu, bios=bios, raw=raw, raw_addr=addr, icount=True), 300)
    report = malta.payload_report(run.output)
    if report is None or report.verdict != "ok":
        sys.exit("boot did not reach the payload: %r" % run.output[-400:])
    return report.count


class Profile:
    """Instructions per stage of one boot, from QEMU's exec trace."""

    def __init__(self):
        self.instructions = {}  # stage -> instructions
        self.executions = {}    # stage -> block executions
        self.by_function = {}   # function at the Run address -> instructions
        self.by_block = {}      # block at the Run address -> instructions

    def add(self, stage, size):
        self.instructions[stage] = self.instructions.get(stage, 0) + size
        self.executions[stage] = self.executions.get(stage, 0) + 1


INSN = re.compile(r"0x([0-9a-f]{8}):\s+(\S+)")


def profile(qemu, bios, raw, functions):
    """Runs one boot under the exec trace and sorts every executed block into a stage, and the
    loader's blocks at the Run address into the functions they lie in."""
    starts = [f[0] for f in functions]
    with tempfile.TemporaryDirectory() as tmp:
        fifo = os.path.join(tmp, "trace")
        os.mkfifo(fifo)
        cmd = malta.qemu_command(qemu, bios=bios, raw=raw) + [
            "-d", "in_asm,exec,nochain", "-D", fifo]
        result = {}
        qemu_thread = threading.Thread(target=lambda: result.update(run=malta.run(cmd, 600)))
        qemu_thread.start()
        blocks = {}  # pc -> (size, has cache instruction)
        prof = Profile()
        phase = "stub"
        with open(fifo, "r", errors="replace") as log:
            current = None
            for line in log:
                if line.startswith("Trace"):
                    pc = int(line.split("/", 2)[1], 16)
                    size, has_cache = blocks[pc]
                    if pc >= 0xBFC00000:
                        stage = "stub"
                    elif pc >= RUN_ADDRESS:
                        phase = "loader"
                        stage = "kernel write-back" if has_cache else "decode and console"
                        i = bisect.bisect_right(starts, pc) - 1
                        name = functions[i][2] if i >= 0 and pc < functions[i][1] else "?"
                        prof.by_function[name] = prof.by_function.get(name, 0) + size
                        prof.by_block[pc] = prof.by_block.get(pc, 0) + size
                    elif phase == "loader" or phase == "payload":
                        phase = "payload"
                        stage = "payload"
                    else:
                        phase = "startup"
                        stage = "copy cache maintenance" if has_cache else "startup"
                    prof.add(stage, size)
                elif line.startswith("IN:"):
                    current = []
                elif current is not None:
                    m = INSN.match(line)
                    if m:
                        current.append((int(m.group(1), 16), m.group(2)))
                    elif current:
                        blocks[current[0][0]] = (len(current),
                                                 any(op == "cache" for _, op in current))
                        current = None
        qemu_thread.join()
        return prof, blocks


def sections(readelf, obj):
    """(name, file offset, size, flags) of every section of an object."""
    out = subprocess.run([readelf, "-S", "-W", obj], capture_output=True, text=True,
                         check=True).stdout
    found = []
    for line in out.splitlines():
        m = re.match(r"\s*\[\s*\d+\]\s+(\S+)\s+\S+\s+[0-9a-f]+\s+([0-9a-f]+)\s+([0-9a-f]+)"
                     r"\s+\S+\s+(\S*)", line)
        if m:
            found.append((m.group(1), int(m.group(2), 16), int(m.group(3), 16), m.group(4)))
    return found


def relocated_offsets(readelf, obj):
    """Section name -> offsets of the words that the link rewrites."""
    out = subprocess.run([readelf, "-r", obj], capture_output=True, text=True,
                         check=True).stdout
    offsets, current = {}, None
    for line in out.splitlines():
        m = re.match(r"Relocation section '\.rel(\S+)'", line)
        if m:
            current = offsets.setdefault(m.group(1), set())
            continue
        m = re.match(r"([0-9a-f]{8})\s+[0-9a-f]{8}\s+R_MIPS", line)
        if m and current is not None:
            current.add(int(m.group(1), 16) & ~3)
    return offsets


def function_map(readelf, obj, image, code_limit):
    """Where each function of the loader object lies in the linked image: found by its bytes,
    the words that relocations rewrite left out. Returns sorted (start, end, name)."""
    data = open(obj, "rb").read()
    relocs = relocated_offsets(readelf, obj)
    found = []
    for name, offset, size, flags in sections(readelf, obj):
        if "X" not in flags or size < 8:
            continue
        body = data[offset:offset + size]
        fixed = [i for i in range(0, size - 3, 4) if i not in relocs.get(name, set())]
        if not fixed:
            continue
        hits = []
        at = image.find(body[fixed[0]:fixed[0] + 4], 0, code_limit)
        while at >= 0:
            start = at - fixed[0]
            if start >= 0 and start % 4 == 0 and all(
                    image[start + i:start + i + 4] == body[i:i + 4] for i in fixed):
                hits.append(start)
            at = image.find(body[fixed[0]:fixed[0] + 4], at + 1, code_limit)
        if len(hits) == 1:
            label = name[len(".text."):] if name.startswith(".text.") else name
            found.append((RUN_ADDRESS + hits[0], RUN_ADDRESS + hits[0] + size, label))
    return sorted(found)


def without_parameters(name):
    """A demangled name without its parameter list."""
    if not name.endswith(")"):
        return name
    depth = 0
    for i in range(len(name) - 1, -1, -1):
        depth += {")": 1, "(": -1}.get(name[i], 0)
        if depth == 0:
            return name[:i]
    return name


def demangle(names):
    try:
        out = subprocess.run(["llvm-cxxfilt"], input="\n".join(names), capture_output=True,
                             text=True, check=True).stdout.splitlines()
    except (OSError, subprocess.CalledProcessError):
        return names
    return [without_parameters(o) for o in out] if len(out) == len(names) else names


def code_size(readelf, obj):
    """Bytes of executable and of read-only data sections in a relocatable object."""
    out = subprocess.run([readelf, "-S", "-W", obj], capture_output=True, text=True,
                         check=True).stdout
    code = data = 0
    for line in out.splitlines():
        m = re.match(r"\s*\[\s*\d+\]\s+(\S+)\s+\S+\s+[0-9a-f]+\s+[0-9a-f]+\s+([0-9a-f]+)\s+\S+"
                     r"\s+(\S*)", line)
        if not m:
            continue
        name, size, flags = m.group(1), int(m.group(2), 16), m.group(3)
        if "A" in flags and "X" in flags:
            code += size
        elif "A" in flags and name.startswith(".rodata"):
            data += size
    return code, data


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--qemu", required=True)
    ap.add_argument("--readelf", required=True)
    ap.add_argument("--count-rate-bios", required=True)
    ap.add_argument("--stub-load", required=True, help="stub entering the Load address")
    ap.add_argument("--stub-run", required=True, help="stub entering the Run address")
    ap.add_argument("--image", required=True, help="raw malta image, full-size kernel")
    ap.add_argument("--kernel-size", type=int, required=True)
    ap.add_argument("--profile", nargs=2, action="append", required=True,
                    metavar=("RAW", "KERNEL_SIZE"), help="a smaller image to trace (twice)")
    ap.add_argument("--objects", nargs="+", required=True)
    ap.add_argument("--unicorn", help="bench_unicorn_boot, which boots a soc image on Unicorn")
    ap.add_argument("--unicorn-boot", nargs=3, action="append", default=[],
                    metavar=("NAME", "IMAGE", "KERNEL"), help="a soc image to boot so")
    opts = ap.parse_args()

    rate, ticks = count_rate(opts.qemu, opts.count_rate_bios)
    print("Count rate: %d instructions in %d ticks: %.3f guest instructions per Count tick"
          % (CALIBRATION_INSTRUCTIONS, ticks, rate))
    rate = round(rate)

    n = opts.kernel_size
    image_length = os.path.getsize(opts.image)
    image = open(opts.image, "rb").read()
    stream_size = image_length - malta.find_stream_header(image, n)
    load = boot_count(opts.qemu, opts.stub_load, opts.image, malta.LOAD_PHYSICAL) * rate
    run = boot_count(opts.qemu, opts.stub_run, opts.image, RUN_PHYSICAL) * rate
    print()
    print("Kernel %d bytes, stream %d bytes, image %d bytes" % (n, stream_size,
                                                               image_length))
    print("Boot entered at the Load address: %d instructions (%.2f per unpacked byte)"
          % (load, load / n))
    print("Boot entered at the Run address:  %d instructions (no self-copy)" % run)
    if opts.unicorn_boot:
        print()
        print("Loader entry to kernel entry, soc images on the emulated board (Unicorn):")
    for name, raw, kernel in opts.unicorn_boot:
        count = int(subprocess.run([opts.unicorn, raw, kernel], capture_output=True, text=True,
                                   check=True).stdout)
        size = os.path.getsize(kernel)
        print("  %-18s kernel %8d bytes: %10d instructions (%.2f per unpacked byte)"
              % (name, size, count, count / size))

    # Per-unit costs from the traced boots.
    fits = []
    for raw, ksize in opts.profile:
        ksize, length = int(ksize), os.path.getsize(raw)
        traced = open(raw, "rb").read()
        functions = function_map(opts.readelf, opts.objects[0], traced,
                                 malta.find_stream_header(traced, ksize))
        prof, blocks = profile(opts.qemu, opts.stub_load, raw, functions)
        words = (length + 3) // 4
        lines = (RUN_ADDRESS + ((length + 3) & ~3)) // 32 * 32 - RUN_ADDRESS
        lines //= 32
        kernel_lines = ((LOAD_ADDRESS + ksize - 1) & ~31) - LOAD_ADDRESS
        kernel_lines = kernel_lines // 32 + 1
        fits.append((ksize, length, words, lines, kernel_lines, prof))
        print()
        print("Traced boot, kernel %d bytes, image %d bytes:" % (ksize, length))
        for stage in ("startup", "copy cache maintenance", "decode and console",
                      "kernel write-back"):
            print("  %-24s %12d instructions in %9d block runs"
                  % (stage, prof.instructions.get(stage, 0), prof.executions.get(stage, 0)))
        print("  per word copied: %.3f; per line over the copy: %.3f; per kernel line: %.3f"
              % (prof.instructions["startup"] / words,
                 prof.instructions["copy cache maintenance"] / lines,
                 prof.instructions["kernel write-back"] / kernel_lines))
        print("  the loader at the Run address, by function (write-back loop included):")
        names = sorted(prof.by_function, key=lambda k: -prof.by_function[k])
        labels = dict(zip(names, demangle(names)))
        for name in names:
            print("    %-44s %12d" % (labels[name], prof.by_function[name]))
        loader = sum(prof.by_block.values())
        print("  the hottest blocks at the Run address:")
        for pc in sorted(prof.by_block, key=lambda k: -prof.by_block[k])[:8]:
            i = bisect.bisect_right([f[0] for f in functions], pc) - 1
            where = ("%s+0x%x" % (labels.get(functions[i][2], functions[i][2]),
                                  pc - functions[i][0])) if i >= 0 else "?"
            print("    0x%08x %-32s %5.1f%%  (%d instructions per run)"
                  % (pc, where, 100 * prof.by_block[pc] / loader, blocks[pc][0]))

    _, _, w, l, kl, p = fits[-1]
    decoder = sum(v for k, v in p.by_function.items() if "decode_stream" in k)
    fixed = p.instructions["decode and console"] - decoder
    copy_per_word = p.instructions["startup"] / w
    cache_per_line = p.instructions["copy cache maintenance"] / l
    wb_per_line = p.instructions["kernel write-back"] / kl

    words = (image_length + 3) // 4
    lines = (((image_length + 3) & ~3) // 32)
    kernel_lines = (((LOAD_ADDRESS + n - 1) & ~31) - LOAD_ADDRESS) // 32 + 1
    copy = copy_per_word * words
    copy_cache = cache_per_line * lines
    writeback = wb_per_line * kernel_lines
    decode = load - copy - copy_cache - writeback - fixed
    print()
    print("Full-size boot, %d instructions:" % load)
    print("  self-copy          %11d  %5.2f%%  (%d words)" % (copy, 100 * copy / load, words))
    print("  cache over copy    %11d  %5.2f%%  (%d lines)"
          % (copy_cache, 100 * copy_cache / load, lines))
    print("  decode             %11d  %5.2f%%  (%.2f per byte)"
          % (decode, 100 * decode / load, decode / n))
    print("  console and driver %11d  %5.2f%%  (texts, header, as traced)"
          % (fixed, 100 * fixed / load))
    print("  kernel write-back  %11d  %5.2f%%  (%d lines)"
          % (writeback, 100 * writeback / load, kernel_lines))
    print("  self-copy with its cache maintenance, as the Run-address entry saves: %d" % (load - run))

    print()
    placed = function_map(opts.readelf, opts.objects[0], image,
                          malta.find_stream_header(image, n))
    print("Code size of the linked malta image: %d bytes from startup to the end of the last "
          "routine (%d routines found; example: %d, %+d)"
          % (placed[-1][1] - RUN_ADDRESS, len(placed), EXAMPLE_CODE_BYTES,
             placed[-1][1] - RUN_ADDRESS - EXAMPLE_CODE_BYTES))
    for obj in opts.objects:
        code, data = code_size(opts.readelf, obj)
        print("Sections of %s: %d bytes of code (example: %d, %+d), %d bytes of constant data"
              % (os.path.basename(obj), code, EXAMPLE_CODE_BYTES, code - EXAMPLE_CODE_BYTES,
                 data))


if __name__ == "__main__":
    main()
