/*
 * Runs format_number over a table of arguments and expected fields, checking the returned length,
 * the characters written and that the rest of the buffer stays as it was. The value is passed as
 * an unsigned magnitude with a separate negative flag, so the table can also ask for results such
 * as "-0".
 */
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <string>

#include "console/format_number.h"

namespace {

// One call's arguments in parameter order, followed by the exact text expected.
struct NumberCase {
    uint32_t value;
    uint32_t base;
    uint32_t negative;
    int32_t width;
    uint32_t left_adjust;
    uint32_t fill_char;
    uint32_t upper_case;
    std::string field;
};

std::string describe(const NumberCase& c) {
    return "value " + std::to_string(c.value) + " base " + std::to_string(c.base) + " negative " +
           std::to_string(c.negative) + " width " + std::to_string(c.width) + " left " +
           std::to_string(c.left_adjust) + " fill " + std::to_string(c.fill_char) + " upper " +
           std::to_string(c.upper_case);
}

// Must stay above kCases: objects in one source file are initialised in order of definition, and
// the table copies this string.
const std::string ones32(32, '1');

// Width is a minimum: longer numbers are not cut, and zero or negative widths add nothing. With
// '0' as fill the sign comes first ("-0042"); with another fill it follows the padding ("***-42").
// Left adjustment pads with spaces whatever the fill. A fill of 0x130 behaves as its low byte,
// 0x30, which is '0'.
const NumberCase kCases[] = {
    // value, base, negative, width, left, fill, upper: field
    {0, 10, 0, 3, 0, '0', 0, "000"},
    {0, 10, 0, 3, 0, ' ', 0, "  0"},
    {0, 10, 0, 0, 0, ' ', 0, "0"},
    {0xFFFFFFFFu, 2, 0, 0, 0, ' ', 0, ones32},
    {0xFFFFFFFFu, 8, 0, 0, 0, ' ', 0, "37777777777"},
    {0xFFFFFFFFu, 10, 0, 0, 0, ' ', 0, "4294967295"},
    {0xFFFFFFFFu, 16, 0, 0, 0, ' ', 0, "ffffffff"},
    {0xFFFFFFFFu, 16, 0, 0, 0, ' ', 1, "FFFFFFFF"},
    {0xFFFFFFFFu, 2, 1, 0, 0, ' ', 0, "-" + ones32},
    {42, 10, 1, 5, 0, '0', 0, "-0042"},
    {42, 10, 1, 5, 0, ' ', 0, "  -42"},
    {42, 10, 1, 5, 1, ' ', 0, "-42  "},
    {42, 10, 1, 5, 1, '0', 0, "-42  "},
    {0x80000000u, 10, 1, 0, 0, ' ', 0, "-2147483648"},
    {7, 10, 0, 0, 0, ' ', 0, "7"},
    {7, 10, 0, 1, 0, '0', 0, "7"},
    {7, 10, 1, 0, 0, '0', 0, "-7"},
    {7, 10, 1, 1, 0, '0', 0, "-7"},
    {255, 16, 0, 2, 0, '0', 0, "ff"},
    {42, 10, 1, 3, 0, '0', 0, "-42"},
    {42, 10, 1, 2, 0, '0', 0, "-42"},
    {123, 10, 0, 1, 1, ' ', 0, "123"},
    {42, 10, 0, -5, 0, '0', 0, "42"},
    {42, 10, 0, INT32_MIN, 1, ' ', 0, "42"},
    {255, 16, 0, 4, 0, '0', 0, "00ff"},
    {255, 16, 0, 4, 0, '0', 1, "00FF"},
    {0xABCDEF, 16, 0, 0, 0, ' ', 0, "abcdef"},
    {0xABCDEF, 16, 0, 0, 0, ' ', 1, "ABCDEF"},
    {10, 16, 0, 0, 0, ' ', 1, "A"},
    {15, 16, 0, 0, 0, ' ', 0, "f"},
    {255, 16, 0, 4, 1, '0', 0, "ff  "},
    {42, 10, 1, 5, 0, 0x130, 0, "-0042"},
    {42, 10, 0, 5, 0, 0x130, 0, "00042"},
    {42, 10, 1, 6, 0, '*', 0, "***-42"},
    {0, 10, 1, 0, 0, ' ', 0, "-0"},
    {0, 10, 1, 3, 0, '0', 0, "-00"},
    {5, 2, 0, 0, 0, ' ', 0, "101"},
    {5, 2, 0, 8, 0, '0', 0, "00000101"},
    {8, 8, 0, 0, 0, ' ', 0, "10"},
    {16, 16, 0, 0, 0, ' ', 0, "10"},
    {1, 10, 0, 256, 0, ' ', 0, std::string(255, ' ') + "1"},
    {1, 10, 1, 256, 0, '0', 0, "-" + std::string(254, '0') + "1"},
    {1, 10, 0, 256, 1, '0', 0, "1" + std::string(255, ' ')},
};

TEST(FormatNumber, WritesTheFieldAndReturnsItsLength) {
    for (const NumberCase& c : kCases) {
        // The longest field has 256 characters, which leaves 44 bytes to show an overrun.
        char buffer[300];
        // 0x5A is 'Z', which occurs in none of the expected fields, so an untouched byte can be
        // recognised.
        memset(buffer, 0x5A, sizeof buffer);
        int32_t length = format_number(buffer, c.value, c.base, c.negative, c.width,
                                       c.left_adjust, c.fill_char, c.upper_case);
        // Checked with ASSERT because the length is used next to build a string; a negative one
        // would turn into a huge size.
        ASSERT_EQ(length, static_cast<int32_t>(c.field.size())) << describe(c);
        EXPECT_EQ(std::string(buffer, length), c.field) << describe(c);
        // Nothing after the field is touched: no NUL, no stray byte.
        for (size_t i = c.field.size(); i < sizeof buffer; ++i)
            ASSERT_EQ(buffer[i], 0x5A) << describe(c) << " byte " << i;
    }
}

}  // namespace
