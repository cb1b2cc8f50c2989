#include <gtest/gtest.h>

#include "fake_platform.h"
#include "platform/platform.h"

TEST(HostFake, MapsTargetAddressesToRegions) {
    host_platform::reset();
    uint8_t* ram = host_platform::map_memory(0x80060000u, 64);
    EXPECT_EQ(platform::at<uint8_t>(0x80060000u), ram);
    // 0x3F is the last of the 64 mapped bytes; the next address must abort.
    EXPECT_EQ(platform::at<uint8_t>(0x8006003Fu), ram + 63);
    EXPECT_DEATH(platform::at<uint8_t>(0x80060040u), "no RAM region");
}

TEST(HostFake, UartShowsBusyReadsAfterEachWrite) {
    host_platform::reset();
    // One busy read of 0x41, then 0x60 until a write starts the count again.
    host_platform::set_uart(1, 0x41, 0x60);
    EXPECT_EQ(platform::uart_read_line_status(), 0x41u);
    EXPECT_EQ(platform::uart_read_line_status(), 0x60u);
    platform::uart_write_transmit(0x41);
    EXPECT_EQ(platform::uart_read_line_status(), 0x41u);
    EXPECT_EQ(platform::uart_read_line_status(), 0x60u);
    EXPECT_EQ(host_platform::transmitted(), "A");
}

TEST(HostFake, HaltAndJumpEndTheCall) {
    host_platform::reset();
    EXPECT_THROW(platform::halt(), host_platform::Halted);
    try {
        platform::jump_to_kernel(0x80060000u, 0, 1, 0xFFFFFFFFu, 3);
        FAIL();
    } catch (const host_platform::Jumped& j) {
        EXPECT_EQ(j.entry, 0x80060000u);
        EXPECT_EQ(j.args[2], 0xFFFFFFFFu);
    }
    // Both calls are recorded although each left by an exception.
    ASSERT_EQ(host_platform::trace().size(), 2u);
    EXPECT_EQ(host_platform::trace()[1].op, host_platform::Op::Jump);
}
