/*
 * Exercises the range decoder from start to finish check: first with hand-computed codes and
 * ranges, then with a stream from a matching test encoder. Start loads the code from five bytes,
 * the decode operations take further bytes through normalisation, and finish tells whether the
 * input sufficed. Failure is reported by a false return, which the tests pair with checks on what
 * was left unchanged. Inputs lie directly before a guard page, so a read past the limit crashes
 * the test instead of passing unnoticed.
 */
#include "unpack/range_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/guarded_buffer.h"
#include "support/test_range_encoder.h"

using test_support::GuardedBuffer;
using test_support::TestRangeEncoder;

namespace {

// A decoder started over `input`, which lies right before a guard page.
RangeDecoder started(const GuardedBuffer& input) {
    // The decoder keeps pointers into `input`, so the buffer must outlive it.
    RangeDecoder rc{};
    // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function
    // returning void.
    EXPECT_TRUE(range_decoder_start(rc, input.data(), input.end()));
    return rc;
}

// The five input bytes, the code they load, and the bit, range and cell expected after one decode.
struct FirstBitCase {
    // Becomes part of the test's name, so it must be unique and keep to letters, digits and
    // underscores.
    const char* name;
    std::vector<uint8_t> bytes;
    uint32_t code;
    uint32_t bit;
    uint32_t range;
    uint32_t cell;
};

class FirstBit : public ::testing::TestWithParam<FirstBitCase> {};

// An even cell is 0x400, half of 0x800. A 0 bit moves it up by (0x800 - 0x400) >> 5 to 0x420 and
// leaves the bound as the range; a 1 bit moves it down by 0x400 >> 5 to 0x3E0 and leaves
// 0xFFFFFFFF - 0x7FFFFC00 = 0x800003FF.
TEST_P(FirstBit, StartsAndDecodesUnderAnEvenCell) {
    const FirstBitCase& c = GetParam();
    GuardedBuffer input(c.bytes);
    RangeDecoder rc = started(input);
    EXPECT_EQ(rc.code, c.code);
    EXPECT_EQ(rc.range, 0xFFFFFFFFu);
    EXPECT_EQ(rc.cursor, input.data() + 5);
    EXPECT_EQ(rc.limit, input.end());

    uint32_t cell = 0x400;
    // A value no decode can produce, so an unwritten result would be noticed.
    uint32_t bit = 99;
    ASSERT_TRUE(decode_bit(rc, &cell, bit));
    EXPECT_EQ(bit, c.bit);
    EXPECT_EQ(rc.range, c.range);
    EXPECT_EQ(cell, c.cell);
    EXPECT_EQ(rc.cursor, input.end());  // no normalisation was due
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FirstBit,
    ::testing::Values(
        // The worked example: bound = 0x1FFFFF * 0x400 = 0x7FFFFC00, code below it.
        FirstBitCase{"code_below_bound", {0x00, 0x2A, 0x1A, 0x08, 0xA2}, 0x2A1A08A2, 0, 0x7FFFFC00,
                     0x420},
        // code equal to bound is a 1; so is anything above it.
        FirstBitCase{"code_equal_to_bound", {0x00, 0x7F, 0xFF, 0xFC, 0x00}, 0x7FFFFC00, 1,
                     0x800003FF, 0x3E0},
        FirstBitCase{"code_one_below_bound", {0x00, 0x7F, 0xFF, 0xFB, 0xFF}, 0x7FFFFBFF, 0,
                     0x7FFFFC00, 0x420},
        // The first byte falls out of the code unchecked.
        FirstBitCase{"first_byte_unchecked", {0xFF, 0x2A, 0x1A, 0x08, 0xA2}, 0x2A1A08A2, 0,
                     0x7FFFFC00, 0x420}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RangeDecoderStart, FailsOnFewerThanFiveBytesWithoutReadingPastThem) {
    for (size_t size = 0; size < 5; ++size) {
        GuardedBuffer input(std::vector<uint8_t>(size, 0x55));
        RangeDecoder rc{};
        EXPECT_FALSE(range_decoder_start(rc, input.data(), input.end())) << size << " bytes";
        // The short input is used up even though the start fails.
        EXPECT_EQ(rc.cursor, input.end());
    }
}

// Start leaves the code at 0x11223344. A range of exactly 2^24 takes nothing; one less shifts
// range and code left by 8 and brings in 0xAB, while 0x11 drops out at the top.
TEST(RangeDecoderNormalize, TakesOneByteOnlyBelowTwoToThe24) {
    GuardedBuffer input(std::vector<uint8_t>{0, 0x11, 0x22, 0x33, 0x44, 0xAB});
    RangeDecoder rc = started(input);
    rc.range = 0x01000000;
    ASSERT_TRUE(range_decoder_normalize(rc));
    EXPECT_EQ(rc.cursor, input.data() + 5);
    EXPECT_EQ(rc.range, 0x01000000u);

    rc.range = 0x00FFFFFF;
    ASSERT_TRUE(range_decoder_normalize(rc));
    EXPECT_EQ(rc.range, 0xFFFFFF00u);
    EXPECT_EQ(rc.code, 0x223344ABu);
    EXPECT_EQ(rc.cursor, input.end());
}

// Start has consumed the five bytes, and the range is below 2^24, so any decode needs a byte that
// isn't there. Each operation must fail before it writes its output, its cell or the decoder
// state.
TEST(RangeDecoderNormalize, FailsAtTheLimitAndLeavesStateAndCellAlone) {
    GuardedBuffer input(std::vector<uint8_t>{0, 1, 2, 3, 4});
    RangeDecoder rc = started(input);
    rc.range = 0x00FFFFFF;
    const RangeDecoder before = rc;
    EXPECT_FALSE(range_decoder_normalize(rc));

    uint32_t cell = 0x400;
    uint32_t bit = 7;
    EXPECT_FALSE(decode_bit(rc, &cell, bit));
    EXPECT_EQ(cell, 0x400u);
    EXPECT_EQ(bit, 7u);
    uint32_t value = 7;
    EXPECT_FALSE(decode_direct_bits(rc, 3, value));
    uint32_t tree[8] = {0x400, 0x400, 0x400, 0x400, 0x400, 0x400, 0x400, 0x400};
    EXPECT_FALSE(decode_bit_tree(rc, tree, 3, value));
    EXPECT_FALSE(decode_reverse_bit_tree(rc, tree, 3, value));
    EXPECT_EQ(value, 7u);
    // Cell 1 is the root, the first one a tree decode would adapt.
    EXPECT_EQ(tree[1], 0x400u);
    EXPECT_EQ(rc.range, before.range);
    EXPECT_EQ(rc.code, before.code);
    EXPECT_EQ(rc.cursor, input.end());
}

// Fails only when the range is below 2^24 and no byte is left. It is a pure check: the cursor
// stays where it was, even when a byte is available.
TEST(RangeDecoderFinish, NeedsTheByteThatOneMoreNormalisationWouldTake) {
    GuardedBuffer input(std::vector<uint8_t>{0, 1, 2, 3, 4, 5});
    RangeDecoder rc = started(input);
    struct Case {
        uint32_t range;
        const uint8_t* cursor;
        bool passes;
    } cases[] = {
        {0x00FFFFFF, input.end(), false},
        {0x00FFFFFF, input.end() - 1, true},  // one byte left, not read
        {0x01000000, input.end(), true},
        {0xFFFFFFFF, input.end(), true},
    };
    for (const Case& c : cases) {
        rc.range = c.range;
        rc.cursor = c.cursor;
        EXPECT_EQ(range_decoder_finish(rc), c.passes) << std::hex << c.range;
        EXPECT_EQ(rc.cursor, c.cursor);
    }
}

// The range 0xFFFFFFFF halves to 0x7FFFFFFF; a code at or above that gives a 1 and is reduced by
// it, so 0xF0000000 becomes 0x70000001. In the last case the difference, 0x80000000, has its top
// bit set, so judging by the sign of the subtraction would wrongly give a 0.
TEST(DecodeDirectBits, CodeEqualToTheHalvedRangeIsAOne) {
    struct Case {
        std::vector<uint8_t> bytes;
        uint32_t bit;
        uint32_t code_after;
    } cases[] = {
        {{0, 0x7F, 0xFF, 0xFF, 0xFF}, 1, 0},
        {{0, 0x7F, 0xFF, 0xFF, 0xFE}, 0, 0x7FFFFFFE},
        {{0, 0xF0, 0x00, 0x00, 0x00}, 1, 0x70000001},
        // A code 2^31 or more above the halved range still compares as the larger.
        {{0, 0xFF, 0xFF, 0xFF, 0xFF}, 1, 0x80000000},
    };
    for (const Case& c : cases) {
        GuardedBuffer input(c.bytes);
        RangeDecoder rc = started(input);
        uint32_t value = 99;
        ASSERT_TRUE(decode_direct_bits(rc, 1, value));
        EXPECT_EQ(value, c.bit);
        EXPECT_EQ(rc.range, 0x7FFFFFFFu);
        EXPECT_EQ(rc.code, c.code_after);
    }
}

// Adaptation stops when its shifted step reaches zero. Going up, (2048 - 2017) >> 5 is 0; going
// down, 31 >> 5 is 0. A cell therefore never gets to 0 or 2048, where one of the two bits would
// have no share of the range.
TEST(DecodeBit, CellsStayWithinTheirBoundsOverLongRuns) {
    // All-zero data decodes as an endless run of 0 bits, all-0xFF data as a run of 1 bits.
    struct Case {
        uint8_t fill;
        uint32_t bit;
        uint32_t bound;
    } cases[] = {{0x00, 0, 2017}, {0xFF, 1, 31}};
    for (const Case& c : cases) {
        // A decoded bit takes at most one byte, so 4096 bytes are ample for 2000 bits.
        GuardedBuffer input(std::vector<uint8_t>(4096, c.fill));
        RangeDecoder rc = started(input);
        uint32_t cell = 0x400;
        for (int i = 0; i < 2000; ++i) {
            uint32_t bit;
            ASSERT_TRUE(decode_bit(rc, &cell, bit));
            ASSERT_EQ(bit, c.bit);
            ASSERT_GE(cell, 31u);
            ASSERT_LE(cell, 2017u);
            // With a range of at least 2^24 before the split, either part keeps at least 31 *
            // 2^13, which is above 2^16. One 8-bit shift is then enough to bring it back to 2^24.
            ASSERT_GE(rc.range, 1u << 16);
        }
        EXPECT_EQ(cell, c.bound);
    }
}

// Values coded by the test encoder come back from the decoder's operations, in order, with the
// cells adapted alike on both sides; the stream ends exactly where the decoder stops reading.
TEST(RangeDecoderOperations, DecodeWhatTheEncoderWrote) {
    struct Item {
        enum Kind { tree, reverse_tree, direct } kind;
        uint32_t bits;
        uint32_t value;
    };
    // Reverse trees take the lowest bit first, so in four bits 1 and 8 would change places if the
    // order were wrong. The value 0xA5 comes twice to run over cells it has already adapted.
    const std::vector<Item> items = {
        {Item::tree, 6, 0},          {Item::tree, 6, 63},        {Item::tree, 3, 5},
        {Item::reverse_tree, 4, 1},  {Item::reverse_tree, 4, 8}, {Item::reverse_tree, 1, 1},
        {Item::direct, 26, 0x3FFFFFF}, {Item::direct, 2, 1},     {Item::tree, 8, 0xA5},
        {Item::direct, 1, 0},        {Item::reverse_tree, 5, 19}, {Item::tree, 8, 0xA5},
    };
    // Trees of both kinds share this one array, so adaptation carries over from item to item and
    // decoding must follow the same order. An 8-bit tree uses cells 1 to 255.
    std::vector<uint32_t> encoder_cells(256, 0x400);
    TestRangeEncoder encoder;
    for (const Item& item : items) {
        if (item.kind == Item::tree) {
            encoder.encode_bit_tree(encoder_cells.data(), item.bits, item.value);
        }
        if (item.kind == Item::reverse_tree) {
            encoder.encode_reverse_bit_tree(encoder_cells.data(), item.bits, item.value);
        }
        if (item.kind == Item::direct) encoder.encode_direct_bits(item.value, item.bits);
    }
    GuardedBuffer input(encoder.finish());
    RangeDecoder rc = started(input);
    std::vector<uint32_t> cells(256, 0x400);
    for (const Item& item : items) {
        uint32_t value = 0xDEAD;
        bool ok = false;
        if (item.kind == Item::tree) ok = decode_bit_tree(rc, cells.data(), item.bits, value);
        if (item.kind == Item::reverse_tree) {
            ok = decode_reverse_bit_tree(rc, cells.data(), item.bits, value);
        }
        if (item.kind == Item::direct) ok = decode_direct_bits(rc, item.bits, value);
        ASSERT_TRUE(ok);
        EXPECT_EQ(value, item.value);
    }
    // Equal cells show that both sides made the same adaptations, beyond agreeing on the values.
    EXPECT_EQ(cells, encoder_cells);
    EXPECT_EQ(cells[0], 0x400u);  // the first cell of a tree is never used
    EXPECT_TRUE(range_decoder_finish(rc));
}

// The tests above count on this fault to expose overreads. Both reading and writing one byte past
// the end must kill the process, and volatile keeps the compiler from dropping the unused read.
TEST(GuardedBuffer, FaultsRightAfterTheArea) {
    GuardedBuffer buffer(std::vector<uint8_t>{1, 2, 3});
    EXPECT_EQ(buffer.end()[-1], 3);
    EXPECT_DEATH((void)*static_cast<volatile uint8_t*>(buffer.end()), "");
    EXPECT_DEATH(*static_cast<volatile uint8_t*>(buffer.end()) = 0, "");
}

}  // namespace
