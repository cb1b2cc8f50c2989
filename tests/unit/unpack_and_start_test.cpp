#include "unpack/unpack_and_start.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "fake_platform.h"
#include "image/memory_map.h"
#include "image/stream_header.h"
#include "image/stream_writer.h"
#include "support/boot_fixture.h"

namespace {

using boot_fixture::hex8;
using boot_fixture::on_serial;
using boot_fixture::platform_events;

constexpr uint32_t kLoad = memory_map::kLoadAddress;

const std::string kBannerLines =
    "\n\nTarvel kernel loader for AR7XXX/AR9XXX\n"
    "LZMA kernel unpacker for big-endian MIPS32r2\n";

// A stream of `payload` from liblzma's encoder, with the true size in its header.
std::vector<uint8_t> encode(const std::vector<uint8_t>& payload, uint32_t lc = 1, uint32_t lp = 2,
                            uint32_t pb = 2) {
    return image::write_stream(payload, {lc, lp, pb, 1u << 22, 1, true});
}

// The seven variables: the cursor and count as the header left them (decoding works on copies
// of its own), the declared size, the load address and the split.
void expect_variables(const boot_fixture::Image& image, size_t stream_size, uint32_t declared,
                      StreamProperties split) {
    const LoaderVariables& v = *image.variables;
    EXPECT_EQ(v.stream_cursor, image.layout.stream_start + 13);
    EXPECT_EQ(v.stream_remaining, stream_size - 13);
    EXPECT_EQ(v.literal_context_bits, split.lc);
    EXPECT_EQ(v.literal_position_bits, split.lp);
    EXPECT_EQ(v.position_bits, split.pb);
    EXPECT_EQ(v.unpacked_size, declared);
    EXPECT_EQ(v.kernel_load_address, 0x80060000u);
}

void set_word(std::vector<uint8_t>& stream, uint32_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) stream[offset + i] = uint8_t(value >> (8 * i));
}

// Test kernels: a pseudo-random first 4 KiB, then that block again and again with a block
// number in its first byte. No byte is zero, so RAM that decoding did not write stands out.
std::vector<uint8_t> payload(uint32_t size, uint32_t seed = 1) {
    std::vector<uint8_t> bytes(size);
    uint32_t x = seed * 2654435761u + 12345;
    for (uint32_t i = 0; i < size; ++i) {
        if (i < 4096) {
            x = x * 1103515245u + 12345;
            bytes[i] = uint8_t(x >> 23) | 1;
        } else if (i % 4096 == 0) {
            bytes[i] = uint8_t(i / 4096 % 255 + 1);
        } else {
            bytes[i] = bytes[i - 4096];
        }
    }
    return bytes;
}

// The cache operations the write-back must issue for `size` bytes at the Load address.
std::vector<std::string> write_back_events(uint32_t size) {
    std::vector<std::string> events;
    const uint32_t last = (kLoad + size - 1) & ~31u;
    for (uint32_t line = kLoad & ~31u;; line += 32) {
        events.push_back("D " + hex8(line));
        events.push_back("I " + hex8(line));
        if (line == last) break;
    }
    return events;
}

// A good boot: the whole transcript, the whole trace, the kernel in place, the variables.
struct GoodBoot {
    const char* name;
    uint32_t args[4];
    uint32_t dictionary_size;  // the header field the loader ignores
};

class GoodBootTest : public ::testing::TestWithParam<GoodBoot> {};

TEST_P(GoodBootTest, UnpacksWritesBackAndJumpsWithTheArguments) {
    const GoodBoot& c = GetParam();
    const std::vector<uint8_t> kernel = payload(100);
    std::vector<uint8_t> stream = encode(kernel);
    set_word(stream, StreamHeader::kDictionarySizeOffset, c.dictionary_size);
    const boot_fixture::Image image = boot_fixture::lay_out(stream);

    const boot_fixture::Outcome outcome =
        boot_fixture::boot(c.args[0], c.args[1], c.args[2], c.args[3]);

    ASSERT_TRUE(outcome.jumped);
    EXPECT_EQ(outcome.entry, 0x80060000u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(outcome.args[i], c.args[i]) << "a" << i;

    EXPECT_EQ(host_platform::transmitted(),
              on_serial(kBannerLines + "Decompressing kernel... done!\n" +
                        "Starting kernel at 80060000...\n\n"));

    std::vector<std::string> expected = {
        "text " + on_serial(kBannerLines + "Decompressing kernel... done!\n")};
    for (const std::string& e : write_back_events(100)) expected.push_back(e);
    expected.push_back("text " + on_serial("Starting kernel at 80060000...\n\n"));
    expected.push_back("jump 80060000 " + hex8(c.args[0]) + " " + hex8(c.args[1]) + " " +
                       hex8(c.args[2]) + " " + hex8(c.args[3]));
    EXPECT_EQ(platform_events(), expected);

    EXPECT_EQ(std::vector<uint8_t>(image.load_area, image.load_area + kernel.size()), kernel);

    expect_variables(image, stream.size(), 100, StreamProperties{1, 2, 2});
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, GoodBootTest,
    ::testing::Values(
        GoodBoot{"zeros_dictionary_8MiB", {0, 0, 0, 0}, 0x00800000},
        GoodBoot{"ones_dictionary_0", {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}, 0},
        GoodBoot{"mixed_dictionary_FFFFFFFF", {0, 0xFFFFFFFFu, 0x87F00000u, 0x00000001u},
                 0xFFFFFFFFu},
        GoodBoot{"distinct_words_dictionary_4KiB",
                 {0x12345678u, 0x9ABCDEF0u, 0xDEADBEEFu, 0x80060000u}, 0x1000}),
    [](const auto& info) { return std::string(info.param.name); });

// Refused properties: the whole header is read, the two texts, a halt, and nothing else.
class RefusedPropertiesTest : public ::testing::TestWithParam<uint8_t> {};

TEST_P(RefusedPropertiesTest, PrintsTheTwoTextsAndHalts) {
    std::vector<uint8_t> stream = encode(payload(100));
    stream[0] = GetParam();
    // The fixture maps no workspace for a refused byte: a decoding attempt would stop the test.
    const boot_fixture::Image image = boot_fixture::lay_out(stream);

    const boot_fixture::Outcome outcome = boot_fixture::boot(1, 2, 3, 4);

    EXPECT_FALSE(outcome.jumped);
    const std::string text =
        on_serial(kBannerLines + "Incorrect LZMA stream properties!\n" + "\nSystem halted!\n");
    EXPECT_EQ(host_platform::transmitted(), text);
    EXPECT_EQ(platform_events(), (std::vector<std::string>{"text " + text, "halt"}));

    // The variables as the header left them; the split was not made.
    expect_variables(image, stream.size(), 100, StreamProperties{0, 0, 0});
    for (uint32_t i = 0; i < 100; ++i) ASSERT_EQ(image.load_area[i], 0) << i;
}

INSTANTIATE_TEST_SUITE_P(Bytes, RefusedPropertiesTest, ::testing::Values(225, 226, 255),
                         [](const auto& info) { return "byte_" + std::to_string(info.param); });

// A data error: the progress line finished by the two error texts, the halt text, a halt; no
// cache operation, no jump.
TEST(DataErrorBoot, PrintsFailedDataErrorAndHalts) {
    const std::vector<uint8_t> kernel = payload(20000);
    std::vector<uint8_t> stream = encode(kernel);
    stream.resize(13 + (stream.size() - 13) / 2);  // the input runs out halfway
    const boot_fixture::Image image = boot_fixture::lay_out(stream);

    const boot_fixture::Outcome outcome = boot_fixture::boot(0, 0, 0, 0);

    EXPECT_FALSE(outcome.jumped);
    const std::string text = on_serial(kBannerLines + "Decompressing kernel... " + "failed, " +
                                       "data error!\n" + "\nSystem halted!\n");
    EXPECT_EQ(host_platform::transmitted(), text);
    EXPECT_EQ(platform_events(), (std::vector<std::string>{"text " + text, "halt"}));

    // Decoding read through its own copies: the variables keep their post-header values.
    expect_variables(image, stream.size(), 20000, StreamProperties{1, 2, 2});
}

// The split of every accepted properties byte, and a few by value.
TEST(PropertySplit, EveryAcceptedByteSplitsIntoPbLpLc) {
    for (uint32_t byte = 0; byte < kPropertiesLimit; ++byte) {
        const StreamProperties p = split_properties(byte);
        EXPECT_EQ(p.pb, byte / 45) << byte;
        EXPECT_EQ(p.lp, byte % 45 / 9) << byte;
        EXPECT_EQ(p.lc, byte % 9) << byte;
        EXPECT_EQ(properties_byte(p), byte);
    }
    EXPECT_EQ(kPropertiesLimit, 225u);
}

TEST(PropertySplit, ByValue) {
    struct Case {
        uint32_t byte, lc, lp, pb;
    };
    for (const Case& c : {Case{224, 8, 4, 4}, Case{0x6D, 1, 2, 2}, Case{0x5D, 3, 0, 2},
                          Case{0, 0, 0, 0}, Case{44, 8, 4, 0}, Case{45, 0, 0, 1}}) {
        const StreamProperties p = split_properties(c.byte);
        EXPECT_EQ(p.lc, c.lc) << c.byte;
        EXPECT_EQ(p.lp, c.lp) << c.byte;
        EXPECT_EQ(p.pb, c.pb) << c.byte;
    }
}

// The split as the boot stores it in the variables and hands it to the decoder. liblzma encodes
// only lc + lp <= 4; the byte 224 is checked on a stream whose data stops after the header (the
// decoder fails at its start, after the workspace for lc 8, lp 4 has been set up).
TEST(PropertySplit, TheBootStoresTheSplit) {
    struct Case {
        uint32_t lc, lp, pb;
    };
    for (const Case& c : {Case{3, 0, 2}, Case{1, 2, 2}, Case{0, 0, 0}, Case{4, 0, 4}}) {
        const std::vector<uint8_t> kernel = payload(3000, c.lc + 1);
        const std::vector<uint8_t> stream = encode(kernel, c.lc, c.lp, c.pb);
        const boot_fixture::Image image = boot_fixture::lay_out(stream);
        ASSERT_TRUE(boot_fixture::boot(0, 0, 0, 0).jumped) << c.lc << c.lp << c.pb;
        EXPECT_EQ(image.variables->literal_context_bits, c.lc);
        EXPECT_EQ(image.variables->literal_position_bits, c.lp);
        EXPECT_EQ(image.variables->position_bits, c.pb);
        EXPECT_EQ(std::vector<uint8_t>(image.load_area, image.load_area + kernel.size()), kernel);
    }

    std::vector<uint8_t> stream = {224, 0, 0, 0x80, 0, 100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const boot_fixture::Image image = boot_fixture::lay_out(stream);
    EXPECT_FALSE(boot_fixture::boot(0, 0, 0, 0).jumped);
    EXPECT_EQ(image.variables->literal_context_bits, 8u);
    EXPECT_EQ(image.variables->literal_position_bits, 4u);
    EXPECT_EQ(image.variables->position_bits, 4u);
    EXPECT_EQ(host_platform::transmitted(),
              on_serial(kBannerLines + "Decompressing kernel... failed, data error!\n" +
                        "\nSystem halted!\n"));
}

// Only the low word of the unpacked size counts.
TEST(StreamHeader, HighSizeWordIsDropped) {
    const std::vector<uint8_t> kernel = payload(200);
    std::vector<uint8_t> stream = encode(kernel);
    set_word(stream, StreamHeader::kUnpackedSizeOffset, 93);
    set_word(stream, StreamHeader::kUnpackedSizeOffset + 4, 0x80000001u);  // bytes 01 00 00 80
    ASSERT_EQ(stream[9], 0x01);
    ASSERT_EQ(stream[12], 0x80);
    const boot_fixture::Image image = boot_fixture::lay_out(stream, /*load_area_slack=*/256);

    const boot_fixture::Outcome outcome = boot_fixture::boot(0, 0, 0, 0);

    ASSERT_TRUE(outcome.jumped);
    EXPECT_EQ(image.variables->unpacked_size, 93u);
    EXPECT_EQ(std::vector<uint8_t>(image.load_area, image.load_area + 93),
              std::vector<uint8_t>(kernel.begin(), kernel.begin() + 93));
    for (uint32_t i = 93; i < 93 + 256; ++i) ASSERT_EQ(image.load_area[i], 0) << i;
    EXPECT_EQ(boot_fixture::cache_ops(),
              (std::vector<boot_fixture::CacheOp>{{true, 0x80060000u}, {false, 0x80060000u},
                                                  {true, 0x80060020u}, {false, 0x80060020u},
                                                  {true, 0x80060040u}, {false, 0x80060040u}}));
}

TEST(StreamHeader, TheExampleHeaderDeclaresItsSize) {
    // 6D 00 00 80 00 1D 1F 36 01 00 00 00 00: the loader reads 20,324,125; the data stops after
    // the start bytes, so the boot ends in a data error before anything is written.
    std::vector<uint8_t> stream = {0x6D, 0x00, 0x00, 0x80, 0x00, 0x1D, 0x1F, 0x36, 0x01,
                                   0x00, 0x00, 0x00, 0x00, 0,    0,    0,    0};
    const boot_fixture::Image image = boot_fixture::lay_out(stream);
    EXPECT_FALSE(boot_fixture::boot(0, 0, 0, 0).jumped);
    EXPECT_EQ(image.variables->unpacked_size, 20324125u);
    EXPECT_EQ(image.variables->stream_cursor, image.layout.stream_start + 13);
    EXPECT_EQ(image.variables->stream_remaining, 4u);
}

// The write-back covers the declared size line by line, data cache before instruction cache.
struct WriteBack {
    uint32_t size;
    uint32_t lines;
    uint32_t last_line;
};

class WriteBackTest : public ::testing::TestWithParam<WriteBack> {};

TEST_P(WriteBackTest, CoversEveryLineOfTheDeclaredSize) {
    const WriteBack& c = GetParam();
    const std::vector<uint8_t> kernel = payload(c.size);
    const boot_fixture::Image image = boot_fixture::lay_out(encode(kernel));

    ASSERT_TRUE(boot_fixture::boot(0, 0, 0, 0).jumped);
    ASSERT_EQ(memcmp(image.load_area, kernel.data(), kernel.size()), 0);

    const std::vector<boot_fixture::CacheOp> ops = boot_fixture::cache_ops();
    ASSERT_EQ(ops.size(), 2u * c.lines);
    for (uint32_t i = 0; i < c.lines; ++i) {
        const uint32_t line = kLoad + 32 * i;
        ASSERT_EQ(ops[2 * i], (boot_fixture::CacheOp{true, line})) << i;
        ASSERT_EQ(ops[2 * i + 1], (boot_fixture::CacheOp{false, line})) << i;
    }
    EXPECT_EQ(ops.back().address, c.last_line);
}

INSTANTIATE_TEST_SUITE_P(DeclaredSizes, WriteBackTest,
                         ::testing::Values(WriteBack{1, 1, 0x80060000u},
                                           WriteBack{32, 1, 0x80060000u},
                                           WriteBack{33, 2, 0x80060020u},
                                           WriteBack{64, 2, 0x80060020u},
                                           WriteBack{65, 3, 0x80060040u},
                                           WriteBack{20324125, 635129, 0x813C1F00u}),
                         [](const auto& info) {
                             return "size_" + std::to_string(info.param.size);
                         });

// An end marker before the declared size still succeeds, and the write-back still covers the
// whole declared size, not what was written.
TEST(WriteBack, EndMarkerBeforeTheDeclaredSize) {
    const std::vector<uint8_t> kernel = payload(40);
    std::vector<uint8_t> stream = encode(kernel);
    set_word(stream, StreamHeader::kUnpackedSizeOffset, 200);
    const boot_fixture::Image image = boot_fixture::lay_out(stream);

    ASSERT_TRUE(boot_fixture::boot(0, 0, 0, 0).jumped);
    EXPECT_EQ(std::vector<uint8_t>(image.load_area, image.load_area + 40), kernel);
    for (uint32_t i = 40; i < 200; ++i) ASSERT_EQ(image.load_area[i], 0) << i;
    std::vector<std::string> expected = {
        "text " + on_serial(kBannerLines + "Decompressing kernel... done!\n")};
    for (const std::string& e : write_back_events(200)) expected.push_back(e);
    expected.push_back("text " + on_serial("Starting kernel at 80060000...\n\n"));
    expected.push_back("jump 80060000 00000000 00000000 00000000 00000000");
    EXPECT_EQ(platform_events(), expected);
}

}  // namespace
