/*
 * Checks console_print from the call to the characters on the fake platform's serial line. Two
 * parameterised suites run one stored call per case: the first compares the transmitted bytes, the
 * second expects the halt exception and the fatal text behind whatever was already printed. Two
 * more tests read the platform's event trace, for the status reads around each character and for
 * the exact word written. The line and the trace are global state in host_platform, so each test
 * calls reset() before it prints.
 */
#include <gtest/gtest.h>

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "console/console_print.h"
#include "fake_platform.h"

namespace {

using namespace std::string_literals;
using host_platform::Event;
using host_platform::Op;

const std::string kFatal = "fatal error in lp_Print!";

// The call sits in a closure because console_print takes variable arguments: each case can then
// pass its own number and types of them, and the test body stays the same for all cases.
struct PrintCase {
    const char* name;
    std::function<void()> print;
    std::string line;  // the bytes on the line, CRs included
};

std::string spaces(size_t n) { return std::string(n, ' '); }

// Texts on both sides of the 256-character limit, one pair for %s arguments and one for runs of
// plain format text. They live at namespace scope so that the captureless closures in the case
// tables can name them.
const std::string text256(256, 't');
const std::string text257(257, 't');
const std::string run256(256, 'r');
const std::string run257(257, 'r');

class ConsolePrint : public testing::TestWithParam<PrintCase> {};

TEST_P(ConsolePrint, PutsTheFormattedTextOnTheLine) {
    host_platform::reset();
    // The call runs only after the reset, so the line holds the text of this case alone.
    GetParam().print();
    EXPECT_EQ(host_platform::transmitted(), GetParam().line);
}

// Some results need tracing. In "%0-5d %d" the minus after the zero flag is an unknown conversion
// and is written as itself, "5d " is then plain text, and the second directive takes the 7: "-5d
// 7". The width 4294967306 is 2^32 + 10 and counts as 10, so nine spaces precede the 1. "%0256d"
// of the most negative number is one sign, 245 zeros and ten digits. A lone NUL from %c looks like
// the end-of-format call and prints nothing, but with width 2 the NUL does go out beside its
// space.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConsolePrint,
    testing::Values(
        // Runs, the end of the format and conversions written as themselves.
        PrintCase{"EmptyFormat", [] { console_print(""); }, ""},
        PrintCase{"FieldBetweenRuns", [] { console_print("a%db", 5); }, "a5b"},
        PrintCase{"AdjacentFields", [] { console_print("%d%d", 1, 2); }, "12"},
        PrintCase{"LonePercentAtEnd", [] { console_print("abc%"); }, "abc"},
        PrintCase{"FlagAtEnd", [] { console_print("abc%-"); }, "abc"},
        PrintCase{"WidthAndPointAtEnd", [] { console_print("abc%05."); }, "abc"},
        PrintCase{"LengthAtEnd", [] { console_print("abc%l"); }, "abc"},
        PrintCase{"Percent", [] { console_print("%%%d", 7); }, "%7"},
        PrintCase{"PercentWithWidth", [] { console_print("%5%"); }, "%"},
        PrintCase{"UnknownWithWidthTakesNoArgument", [] { console_print("%5q%d", 7); }, "q7"},
        PrintCase{"NoIConversion", [] { console_print("%i"); }, "i"},
        // Flags out of order end the directive.
        PrintCase{"ZeroThenMinus", [] { console_print("%0-5d %d", 7, 8); }, "-5d 7"},
        PrintCase{"SecondL", [] { console_print("%ll%d", 7); }, "l7"},
        PrintCase{"LLD", [] { console_print("%lld"); }, "ld"},
        PrintCase{"LD", [] { console_print("%ld", 0xFFFFFFFDu); }, "-3"},
        PrintCase{"LX", [] { console_print("%lx", 255); }, "ff"},
        PrintCase{"LThenMinus", [] { console_print("%l-5d|", 3); }, "3    |"},
        PrintCase{"MinusThenL", [] { console_print("%-l5d"); }, "l5d"},
        PrintCase{"WidthThenMinus", [] { console_print("%5-d"); }, "-d"},
        PrintCase{"TwoPrecisions", [] { console_print("%.5.3d"); }, ".3d"},
        PrintCase{"PrecisionSkipped", [] { console_print("%.3d", 12); }, "12"},
        PrintCase{"WidthAndPrecision", [] { console_print("%5.3d", 12); }, "   12"},
        PrintCase{"ZeroFlagAlone", [] { console_print("%0d", 5); }, "5"},
        PrintCase{"ZerosAfterTheFlagAreWidth", [] { console_print("%005d", 1); }, "00001"},
        PrintCase{"LeftAdjustBeatsZero", [] { console_print("%-05d|", 42); }, "42   |"},
        // Numbers.
        PrintCase{"MinusOne", [] { console_print("%d", 0xFFFFFFFFu); }, "-1"},
        PrintCase{"MostNegative", [] { console_print("%d %D", 0x80000000u, 0x80000000u); },
                  "-2147483648 -2147483648"},
        PrintCase{"UnsignedHighBit", [] { console_print("%u %U", 0x80000000u, 0x80000000u); },
                  "2147483648 2147483648"},
        PrintCase{"ZeroFillAfterSign", [] { console_print("%05d", 0xFFFFFFD6u); }, "-0042"},
        PrintCase{"SpaceFillBeforeSign", [] { console_print("%5d", 0xFFFFFFD6u); }, "  -42"},
        PrintCase{"Hex", [] { console_print("%x %X", 0xABCDEF, 0xABCDEF); }, "abcdef ABCDEF"},
        PrintCase{"BootAddress", [] { console_print("%08x", 0x80060000u); }, "80060000"},
        PrintCase{"BinaryAndOctal", [] { console_print("%b %o %O", 5, 8, 8); }, "101 10 10"},
        // Characters.
        PrintCase{"CharLow8Bits", [] { console_print("%c", 0x12345641u); }, "A"},
        PrintCase{"CharWidth", [] { console_print("%3c", 'A'); }, "  A"},
        PrintCase{"CharLeft", [] { console_print("%-3c", 'A'); }, "A  "},
        PrintCase{"CharZeroFlagStillSpaces", [] { console_print("%03c", 'A'); }, "  A"},
        PrintCase{"CharNul", [] { console_print("%c", 0x100u); }, ""},
        PrintCase{"CharNulWidthOne", [] { console_print("%1c", 0); }, ""},
        PrintCase{"CharNulWidthTwo", [] { console_print("%2c", 0); }, " \0"s},
        PrintCase{"CharNulLeftWidthTwo", [] { console_print("%-2c", 0); }, "\0 "s},
        // Texts.
        PrintCase{"TextZeroFlagStillSpaces", [] { console_print("%05s", "abc"); }, "  abc"},
        PrintCase{"TextLeft", [] { console_print("%-5s|", "abc"); }, "abc  |"},
        PrintCase{"TextNotCut", [] { console_print("%2s", "abc"); }, "abc"},
        PrintCase{"EmptyText", [] { console_print("%s", ""); }, ""},
        PrintCase{"EmptyTextWidthOne", [] { console_print("%1s", ""); }, " "},
        // The 256-character limit: exactly 256 is written.
        PrintCase{"Run256", [] { console_print(run256.c_str()); }, run256},
        PrintCase{"Run256ThenField", [] { console_print((run256 + "%d").c_str(), 9); },
                  run256 + "9"},
        PrintCase{"Number256", [] { console_print("%256d", 1); }, spaces(255) + "1"},
        PrintCase{"Number256Left", [] { console_print("%-256x", 0xABu); }, "ab" + spaces(254)},
        PrintCase{"Number256Zero", [] { console_print("%0256d", 0x80000000u); },
                  "-" + std::string(245, '0') + "2147483648"},
        PrintCase{"Char256", [] { console_print("%256c", 'A'); }, spaces(255) + "A"},
        PrintCase{"Char256Left", [] { console_print("%-256c", 'A'); }, "A" + spaces(255)},
        PrintCase{"Text256Width", [] { console_print("%256s", "abc"); }, spaces(253) + "abc"},
        PrintCase{"Text256Long", [] { console_print("%s", text256.c_str()); }, text256},
        PrintCase{"Text256LongWidth", [] { console_print("%-9s", text256.c_str()); }, text256},
        // Widths wrap around modulo 2^32 and read as signed.
        PrintCase{"WidthWrapsToTen", [] { console_print("%4294967306d", 1); }, spaces(9) + "1"},
        PrintCase{"WidthWrapsTo256", [] { console_print("%4294967552d", 1); }, spaces(255) + "1"},
        PrintCase{"NegativeWidthNumber", [] { console_print("%2147483648d", 1); }, "1"},
        PrintCase{"NegativeWidthZeroFill", [] { console_print("%02147483648d", 0xFFFFFFFBu); },
                  "-5"},
        PrintCase{"NegativeWidthLeft", [] { console_print("%-4294967295d|", 1); }, "1|"},
        PrintCase{"NegativeWidthText", [] { console_print("%2147483648s", "ab"); }, "ab"},
        PrintCase{"NegativeWidthChar", [] { console_print("%2147483648c", 'A'); }, "A"},
        PrintCase{"MinusOneWidthChar", [] { console_print("%4294967295c", 'A'); }, "A"},
        PrintCase{"MinusOneWidthCharLeft", [] { console_print("%-4294967295c|", 'A'); }, "A|"},
        PrintCase{"WidthWrapsToTwoChar", [] { console_print("%4294967298c", 'A'); }, " A"},
        // Line ends: LF then CR wherever the LF comes from.
        PrintCase{"LfInRun", [] { console_print("a\nb"); }, "a\n\rb"},
        PrintCase{"LfAsChar", [] { console_print("%c", '\n'); }, "\n\r"},
        PrintCase{"LfInText", [] { console_print("%s", "x\ny"); }, "x\n\ry"},
        PrintCase{"LfAsConversion", [] { console_print("%5\n"); }, "\n\r"},
        PrintCase{"CrLfInRun", [] { console_print("\r\n"); }, "\r\n\r"},
        PrintCase{"BootMessage",
                  [] { console_print("Starting kernel at %08x...\n\n", 0x80060000u); },
                  "Starting kernel at 80060000...\n\r\n\r"},
        // Bytes 0x80 to 0xFF are plain text and plain conversion characters.
        PrintCase{"HighBytes", [] { console_print("\xE9t\xE9%\xFF%c", 0x1FEu); },
                  "\xE9t\xE9\xFF\xFE"}),
    [](const testing::TestParamInfo<PrintCase>& info) { return std::string(info.param.name); });

// The fatal text is the same for every case, so a case gives only what was printed before it. An
// empty `before` says that no part of the oversized run or field reached the line.
struct FatalCase {
    const char* name;
    std::function<void()> print;
    std::string before;  // what stays on the line ahead of the fatal text
};

class ConsolePrintFatal : public testing::TestWithParam<FatalCase> {};

TEST_P(ConsolePrintFatal, WritesTheFatalTextAndHalts) {
    host_platform::reset();
    // The fake platform's halt throws Halted, which brings control back to the test; a
    // console_print that simply returned would fail here.
    EXPECT_THROW(GetParam().print(), host_platform::Halted);
    EXPECT_EQ(host_platform::transmitted(), GetParam().before + kFatal);
    // The halt comes right after the wait that closes the last character; nothing follows.
    const std::vector<Event>& trace = host_platform::trace();
    // This has to be an ASSERT: the lookups below count back from the end and would leave a trace
    // of fewer than two events.
    ASSERT_GE(trace.size(), 2u);
    EXPECT_EQ(trace.back().op, Op::Halt);
    EXPECT_EQ(trace[trace.size() - 2].op, Op::LineStatusRead);
}

// A run or field of 257 characters is refused as a whole, whether its width or its text makes it
// too long, while pieces completed earlier stay on the line. "ab%300dcd" therefore leaves "ab" and
// never reaches "cd". The width 4294967553 is 2^32 + 257, so it still counts as 257 after
// wrapping. In the last case the 5 and the line end, with its added CR, come before the failing
// %257c and remain.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConsolePrintFatal,
    testing::Values(
        FatalCase{"Run257", [] { console_print(run257.c_str()); }, ""},
        FatalCase{"Run257AfterField", [] { console_print(("%d" + run257).c_str(), 4); }, "4"},
        FatalCase{"Number257", [] { console_print("%257d", 1); }, ""},
        FatalCase{"Number257ZeroLeft", [] { console_print("%-0257x", 1); }, ""},
        FatalCase{"Char257", [] { console_print("%257c", 'A'); }, ""},
        FatalCase{"Char257Left", [] { console_print("%-257c", 'A'); }, ""},
        FatalCase{"Text257Width", [] { console_print("%257s", "abc"); }, ""},
        FatalCase{"Text257Long", [] { console_print("%s", text257.c_str()); }, ""},
        FatalCase{"Text257LongWidth", [] { console_print("%3s", text257.c_str()); }, ""},
        FatalCase{"WidthWrapsTo257", [] { console_print("%4294967553d", 1); }, ""},
        FatalCase{"CharWidthWrapsTo257", [] { console_print("%4294967553c", 'A'); }, ""},
        FatalCase{"RunBeforeStays", [] { console_print("ab%300dcd", 1); }, "ab"},
        FatalCase{"FieldsBeforeStay", [] { console_print("x%dy\n%257c", 5, 'A'); }, "x5y\n\r"}),
    [](const testing::TestParamInfo<FatalCase>& info) { return std::string(info.param.name); });

TEST(ConsolePrintUart, EveryCharacterGoesThroughTheHandshake) {
    host_platform::reset();
    // With these settings the line status reads 0x40 twice after each write and then 0x60, as the
    // checks below expect; a writer that did not poll would show up in the trace.
    host_platform::set_uart(2, 0x40, 0x60);
    console_print("Starting kernel at %08x...\n\n", 0x80060000u);
    const std::vector<Event>& trace = host_platform::trace();
    size_t writes = 0;
    for (size_t i = 0; i < trace.size(); ++i) {
        if (trace[i].op != Op::TransmitWrite) continue;
        ++writes;
        // The checks look one event back and three ahead, so the bounds must hold before any of
        // those entries is read.
        ASSERT_TRUE(i >= 1 && i + 3 < trace.size());
        // The read directly before a write has to show the ready value, so a character goes out
        // only after the register was seen empty.
        EXPECT_EQ(trace[i - 1].op, Op::LineStatusRead);
        EXPECT_EQ(trace[i - 1].value, 0x60u);
        // Two busy reads, then the read that shows the register empty again.
        for (size_t k = 1; k <= 3; ++k) EXPECT_EQ(trace[i + k].op, Op::LineStatusRead);
        EXPECT_EQ(trace[i + 1].value, 0x40u);
        EXPECT_EQ(trace[i + 2].value, 0x40u);
        EXPECT_EQ(trace[i + 3].value, 0x60u);
    }
    // Without this count the loop would also pass on a trace with no writes at all. The text has
    // 30 visible characters and spaces plus two LF CR pairs, which makes 34 writes.
    EXPECT_EQ(writes, std::string("Starting kernel at 80060000...\n\r\n\r").size());
}

TEST(ConsolePrintUart, HighBytesReachTheUartWidenedWithSign) {
    host_platform::reset();
    console_print("\x80%c%\xFF%s", 0x1FEu, "\x8A");
    std::vector<uint32_t> words;
    for (const Event& e : host_platform::trace())
        if (e.op == Op::TransmitWrite) words.push_back(e.value);
    EXPECT_EQ(words, (std::vector<uint32_t>{0xFFFFFF80u, 0xFFFFFFFEu, 0xFFFFFFFFu, 0xFFFFFF8Au}));
}

}  // namespace
