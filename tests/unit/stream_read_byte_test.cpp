/*
 * Maps a three-byte stream and the loader's variables at fixed addresses in the fake platform,
 * then checks that each read returns the byte at the cursor, advances the cursor and lowers the
 * remaining count.
 */
#include "unpack/stream_read_byte.h"

#include <gtest/gtest.h>

#include "fake_platform.h"
#include "image/memory_map.h"
#include "unpack/loader_variables.h"

namespace {

TEST(StreamReadByte, TakesOneByteAtTheCursorAndCountsIt) {
    host_platform::reset();
    constexpr uint32_t kStream = 0x8180160Cu, kVariables = 0x81E13300u;
    uint8_t* stream = host_platform::map_memory(kStream, 3);
    stream[0] = 0x00;
    stream[1] = 0xFF;
    stream[2] = 0x80;
    auto* v = reinterpret_cast<LoaderVariables*>(
        host_platform::map_memory(kVariables, memory_map::kVariablesSize));
    host_platform::set_linked_image(kStream, kStream + 3, kVariables, 0x81E15320u);
    v->stream_cursor = kStream;
    v->stream_remaining = 3;

    EXPECT_EQ(stream_read_byte(), 0x00u);
    EXPECT_EQ(stream_read_byte(), 0xFFu);  // unsigned: 255, not sign-extended
    EXPECT_EQ(v->stream_cursor, kStream + 2);
    EXPECT_EQ(v->stream_remaining, 1u);
    // Taking the last byte leaves the cursor one past the stream and the count at exactly zero.
    EXPECT_EQ(stream_read_byte(), 0x80u);
    EXPECT_EQ(v->stream_cursor, kStream + 3);
    EXPECT_EQ(v->stream_remaining, 0u);
    EXPECT_TRUE(host_platform::trace().empty());
}

}  // namespace
