// The soc image of the Linux test kernel on the emulated board: the whole kernel unpacked at the
// Load address, every line of it written back and invalidated, the kernel entered at its first
// byte with the boot arguments.
#include <gtest/gtest.h>

#include <cstring>

#include "image/host_files.h"
#include "image_boot.h"
#include "support/serial_line.h"

namespace {

using namespace target;

constexpr uint32_t kLine = 32;
constexpr uint32_t kHitWritebackInvD = 0x15;
constexpr uint32_t kHitInvalidateI = 0x10;

TEST(LinuxSoc, UnpacksWritesBackAndEntersTheKernel) {
    const std::vector<uint8_t> kernel = image::read_file(LINUX_KERNEL_RAW);
    const std::vector<uint8_t> raw = image::read_file(LINUX_SOC_IMAGE);
    Machine m;
    m.set_uart_busy_reads(1);
    FirstStage first;  // a0 to a3 as QEMU's Malta boot code sets them: argc, argv, envp, RAM
    first.a[0] = 2;
    first.a[1] = 0x80002000;
    first.a[2] = 0x80002008;
    first.a[3] = 0x08000000;
    Boot r = boot_image(m, raw, kernel.size(), first, 600);
    ASSERT_EQ(r.end, End::kernel) << "pc 0x" << std::hex << r.pc << " uart "
                                  << m.uart().transcript;

    EXPECT_EQ(m.uart().transcript,
              test_support::on_serial("\n\nTarvel kernel loader for AR7XXX/AR9XXX\n"
                                      "LZMA kernel unpacker for big-endian MIPS32r2\n"
                                      "Decompressing kernel... done!\n"
                                      "Starting kernel at 80060000...\n\n"));
    EXPECT_EQ(m.uart().writes_while_busy, 0u);
    EXPECT_TRUE(std::memcmp(m.ram() + physical(kLoadAddress), kernel.data(), kernel.size()) == 0);

    // Over the kernel: each line once, in order, the data cache's before the instruction
    // cache's, from the first line to the one that holds the last byte.
    std::vector<Event> ops;
    for (const Event& e : r.of(EventKind::cache))
        if (e.address < kRunAddress) ops.push_back(e);
    const uint32_t lines = (uint32_t(kernel.size()) + kLine - 1) / kLine;
    ASSERT_EQ(ops.size(), 2u * lines);
    for (uint32_t i = 0; i < lines; ++i) {
        const uint32_t line = kLoadAddress + i * kLine;
        ASSERT_TRUE(ops[2 * i].op == kHitWritebackInvD && ops[2 * i].address == line &&
                    ops[2 * i + 1].op == kHitInvalidateI && ops[2 * i + 1].address == line)
            << "line " << i << " at 0x" << std::hex << line;
    }

    ASSERT_TRUE(r.at_kernel);
    EXPECT_EQ(r.at_kernel->pc, kLoadAddress);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(r.at_kernel->a[i], first.a[i]) << "a" << i;
}

}  // namespace
