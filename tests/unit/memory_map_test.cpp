/*
 * Pins down the addresses that layout_image derives from two inputs, the end of the constant data
 * and the length of the packed stream. The areas follow one another in memory: constant data,
 * stream, variables, stack, workspace. Each start is the previous end, rounded up where alignment
 * asks for it, so a change in one length moves what lies behind it. The expected values are
 * literals, so an altered rounding or size shows up here.
 */
#include "image/memory_map.h"

#include <gtest/gtest.h>

#include <stddef.h>

#include "unpack/loader_variables.h"

namespace {

using memory_map::layout_image;

TEST(MemoryMap, FixedAddresses) {
    EXPECT_EQ(memory_map::kLoadAddress, 0x80060000u);
    EXPECT_EQ(memory_map::kRunAddress, 0x81800000u);
    // The distance is the run address minus the load address: 0x81800000 - 0x80060000.
    EXPECT_EQ(memory_map::kRunDistance, 0x017A0000u);
}

// The image length is the stream offset plus the stream: 0x160C + 0x611CF2 = 0x6132FE. Variables
// start at the next multiple of 4 and take 28 bytes, the stack starts at the next multiple of 8
// and takes 0x2000, and the initial stack pointer lies 16 bytes below its top.
TEST(MemoryMap, LayoutOfTheReferenceImage) {
    // Constant data ending just past the last text's NUL at 0x1609, a 6,364,402-byte stream.
    const memory_map::Layout l = layout_image(0x1609, 6364402);
    EXPECT_EQ(l.stream_offset, 0x160Cu);
    EXPECT_EQ(l.stream_start, 0x8180160Cu);
    EXPECT_EQ(l.image_length, 0x6132FEu);
    EXPECT_EQ(l.image_end, 0x81E132FEu);
    EXPECT_EQ(l.variables_start, 0x81E13300u);
    EXPECT_EQ(l.variables_end, 0x81E1331Cu);
    EXPECT_EQ(l.stack_start, 0x81E13320u);
    EXPECT_EQ(l.stack_top, 0x81E15320u);
    EXPECT_EQ(l.initial_stack_pointer, 0x81E15310u);
    EXPECT_EQ(l.workspace_start, 0x81E15320u);
    // The seven words, in their order.
    const uint32_t words[] = {0x81E13300, 0x81E13304, 0x81E13308, 0x81E1330C,
                              0x81E13310, 0x81E13314, 0x81E13318};
    // variable_address counts the words from 1, hence the w - 1 into the array.
    for (uint32_t w = 1; w <= 7; ++w) EXPECT_EQ(l.variable_address(w), words[w - 1]) << w;
}

// Seven 4-byte words make up the 28 bytes between variables_start and variables_end, so reordering
// or widening a member breaks the match with the addresses above.
TEST(MemoryMap, VariablesAreOneObjectInTheirOrder) {
    EXPECT_EQ(offsetof(LoaderVariables, stream_remaining), 0u);
    EXPECT_EQ(offsetof(LoaderVariables, stream_cursor), 4u);
    EXPECT_EQ(offsetof(LoaderVariables, literal_context_bits), 8u);
    EXPECT_EQ(offsetof(LoaderVariables, literal_position_bits), 12u);
    EXPECT_EQ(offsetof(LoaderVariables, position_bits), 16u);
    EXPECT_EQ(offsetof(LoaderVariables, unpacked_size), 20u);
    EXPECT_EQ(offsetof(LoaderVariables, kernel_load_address), 24u);
}

// The word counts fit 1846 + 768 * 2^(lc + lp): for lc 1 and lp 2 that is 1846 + 768 * 8 = 7990
// words, or 31960 bytes. Added to the workspace start 0x81E15320, this gives 0x81E1CFF8.
TEST(MemoryMap, WorkspaceTable) {
    const memory_map::Layout l = layout_image(0x1609, 6364402);
    const struct {
        uint32_t lc, lp, words, bytes, end;
    } table[] = {
        {0, 0, 2614, 10456, 0x81E17BF8},
        {1, 2, 7990, 31960, 0x81E1CFF8},
        {5, 4, 395062, 1580248, 0x81F96FF8},
        {6, 4, 788278, 3153112, 0x82116FF8},
        {8, 4, 3147574, 12590296, 0x82A16FF8},
    };
    for (const auto& row : table) {
        EXPECT_EQ(memory_map::workspace_words(row.lc, row.lp), row.words) << row.lc << row.lp;
        EXPECT_EQ(4 * memory_map::workspace_words(row.lc, row.lp), row.bytes);
        EXPECT_EQ(l.workspace_end(row.lc, row.lp), row.end);
    }
}

TEST(MemoryMap, ImageLengthAMultipleOfFour) {
    // The stream at 0x160C, 0x1000 bytes long: L = 0x260C, so the Variables area starts right
    // at the Image end.
    const memory_map::Layout l = layout_image(0x160C, 0x1000);
    EXPECT_EQ(l.image_length, 0x260Cu);
    EXPECT_EQ(l.image_end, 0x8180260Cu);
    EXPECT_EQ(l.variables_start, l.image_end);
}

TEST(MemoryMap, VariablesFourAboveAMultipleOfEight) {
    // Image end 0x81E13304: the seven words end at 0x81E13320, a multiple of 8, and the stack
    // begins right after them; with the Variables area at a multiple of 8 there is a 4-byte gap.
    const memory_map::Layout odd = layout_image(0x160C, 6364402 + 6);
    EXPECT_EQ(odd.variables_start, 0x81E13304u);
    EXPECT_EQ(odd.variables_end, 0x81E13320u);
    EXPECT_EQ(odd.stack_start, 0x81E13320u);
    EXPECT_EQ(odd.stack_top, 0x81E15320u);
    EXPECT_EQ(odd.initial_stack_pointer, 0x81E15310u);

    // Two more stream bytes than the reference end the image exactly at 0x81E13300, so the
    // variables need no rounding.
    const memory_map::Layout even = layout_image(0x160C, 6364402 + 2);
    EXPECT_EQ(even.variables_start, 0x81E13300u);
    EXPECT_EQ(even.stack_start, even.variables_end + 4);
    // The stack top is a multiple of 8 in both layouts, and taking 16 off keeps it so.
    for (const memory_map::Layout& l : {odd, even}) EXPECT_EQ(l.initial_stack_pointer % 8, 0u);
}

// Rounding goes up and leaves multiples of 4 alone: 0x1608 stays, 0x1609 to 0x160B become 0x160C,
// and 0x160D becomes 0x1610.
TEST(MemoryMap, StreamOffsetFollowsTheConstantDataAlignedToFour) {
    const struct {
        uint32_t constant_data_end, stream_offset;
    } table[] = {{0x1608, 0x1608}, {0x1609, 0x160C}, {0x160A, 0x160C}, {0x160B, 0x160C},
                 {0x160C, 0x160C}, {0x160D, 0x1610}};
    for (const auto& row : table)
        EXPECT_EQ(layout_image(row.constant_data_end, 100).stream_offset, row.stream_offset);
}

}  // namespace
