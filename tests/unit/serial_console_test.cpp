/*
 * Drives the serial output functions against a fake UART that records status reads and transmit
 * writes in order. A test resets the fake platform, may set how many busy reads come before a
 * ready one and which status values are returned, sends characters, then inspects the trace. The
 * trace is shared between tests, so each run starts with a reset.
 */
#include <gtest/gtest.h>

#include <stdint.h>

#include <string>
#include <vector>

#include "console/serial_console.h"
#include "fake_platform.h"

namespace {

using host_platform::Event;
using host_platform::Op;

std::vector<uint32_t> written_words() {
    std::vector<uint32_t> words;
    for (const Event& e : host_platform::trace())
        if (e.op == Op::TransmitWrite) words.push_back(e.value);
    return words;
}

// Every write to the transmit holding register lies between two reads of the line status
// register that showed 0x20 set, and nothing but line status reads comes between writes.
void expect_handshake(const std::vector<Event>& trace) {
    for (size_t i = 0; i < trace.size(); ++i) {
        const Event& e = trace[i];
        // A fatal assertion leaves only this helper, and the calling test carries on. An empty
        // trace passes, so cases that send nothing rely on the separate comparison of words.
        ASSERT_TRUE(e.op == Op::LineStatusRead || e.op == Op::TransmitWrite) << "event " << i;
        if (e.op != Op::TransmitWrite) continue;
        ASSERT_GT(i, 0u);
        ASSERT_LT(i + 1, trace.size()) << "no read after the last write";
        EXPECT_EQ(trace[i - 1].op, Op::LineStatusRead) << "event " << i;
        EXPECT_NE(trace[i - 1].value & 0x20, 0u) << "event " << i;
        EXPECT_EQ(trace[i + 1].op, Op::LineStatusRead) << "event " << i;
    }
    // After every write, the reads up to the next write (or the end) end with one showing 0x20.
    for (size_t i = 0; i < trace.size(); ++i) {
        if (trace[i].op != Op::TransmitWrite) continue;
        size_t j = i + 1;
        // Stops at the first ready read or at another write. Running off the end means the last
        // wait was still busy; stopping at a write means the wait was cut short.
        while (j < trace.size() && trace[j].op == Op::LineStatusRead &&
               (trace[j].value & 0x20) == 0)
            ++j;
        ASSERT_LT(j, trace.size()) << "the wait after event " << i << " never ended";
        EXPECT_EQ(trace[j].op, Op::LineStatusRead);
        EXPECT_NE(trace[j].value & 0x20, 0u);
    }
}

struct WriteCase {
    const char* name;
    std::string text;
    int32_t count;
    std::vector<uint32_t> words;
};

// The instantiated cases run as Cases/ConsoleWrite, so the plain ConsoleWrite tests further down
// form a suite of their own.
class ConsoleWrite : public testing::TestWithParam<WriteCase> {};

TEST_P(ConsoleWrite, SendsTheCountedTextWithCrAfterEachLf) {
    const WriteCase& c = GetParam();
    host_platform::reset();
    // Two busy reads before each ready one make the wait loops really repeat.
    host_platform::set_uart(2);
    console_write(c.text.data(), c.count);
    EXPECT_EQ(written_words(), c.words);
    expect_handshake(host_platform::trace());
}

// The upper 24 bits that sign extension gives a byte from 0x80 up: 0x80 becomes 0xFFFFFF80.
const uint32_t kHigh = 0xFFFFFF00u;

INSTANTIATE_TEST_SUITE_P(
    Cases, ConsoleWrite,
    testing::Values(
        WriteCase{"LoneNulAtCountOneSendsNothing", std::string("\0", 1), 1, {}},
        WriteCase{"OneCharacter", "A", 1, {0x41}},
        WriteCase{"CountZero", "A", 0, {}},
        WriteCase{"LeadingNulSentAtCountTwo", std::string("\0A", 2), 2, {0x00, 0x41}},
        WriteCase{"NulWithinTheCount", std::string("a\0b", 3), 3, {'a', 0x00, 'b'}},
        WriteCase{"CountShorterThanText", "abc", 2, {'a', 'b'}},
        WriteCase{"LfInTheMiddle", "a\nb", 3, {'a', 0x0A, 0x0D, 'b'}},
        WriteCase{"LoneLf", "\n", 1, {0x0A, 0x0D}},
        WriteCase{"TwoLfs", "\n\n", 2, {0x0A, 0x0D, 0x0A, 0x0D}},
        WriteCase{"CrLfKeepsItsCr", "\r\n", 2, {0x0D, 0x0A, 0x0D}},
        WriteCase{"HighBytesWidenedWithSign", "\xFF\x80\x8A\x7F", 4,
                  {0xFFFFFFFFu, 0xFFFFFF80u, 0xFFFFFF8Au, 0x7F}}),
    [](const testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

// 0x8A is the telling byte: its low seven bits equal LF (0x0A), so a comparison that ignored the
// top bit would add a CR and give more than 128 words.
TEST(ConsoleWrite, EveryHighByteIsWidenedAndDrawsNoCr) {
    host_platform::reset();
    std::string text;
    for (int c = 0x80; c <= 0xFF; ++c) text.push_back(static_cast<char>(c));
    console_write(text.data(), static_cast<int32_t>(text.size()));
    std::vector<uint32_t> expected;
    for (uint32_t c = 0x80; c <= 0xFF; ++c) expected.push_back(kHigh | c);
    EXPECT_EQ(written_words(), expected);
}

TEST(ConsoleWrite, NonPositiveCountsNeverReadTheText) {
    // An address that faults when read: the text must not be touched.
    const char* invalid = reinterpret_cast<const char*>(uintptr_t{8});
    // -255 is 0xFFFFFF01 and -2147483647 is 0x80000001, so code that kept only the low byte or
    // dropped the sign bit would take them for a count of 1 and read the text.
    for (int32_t count : {0, -1, -2, -255, -2147483647, INT32_MIN}) {
        host_platform::reset();
        console_write(invalid, count);
        EXPECT_TRUE(host_platform::trace().empty()) << "count " << count;
    }
}

TEST(SerialPutChar, WaitsBeforeAndAfterTheWrite) {
    host_platform::reset();
    host_platform::set_uart(3, 0x00, 0x20);
    serial_put_char('A');
    serial_put_char('B');
    const uint32_t busy = 0x00, ready = 0x20;
    // The busy count restarts after a write, not before each character. 'A' therefore takes nine
    // events (three busy, ready, write, three busy, ready), while 'B' finds the UART ready at once
    // and takes six.
    std::vector<std::pair<Op, uint32_t>> expected = {
        {Op::LineStatusRead, busy},  {Op::LineStatusRead, busy},  {Op::LineStatusRead, busy},
        {Op::LineStatusRead, ready}, {Op::TransmitWrite, 'A'},    {Op::LineStatusRead, busy},
        {Op::LineStatusRead, busy},  {Op::LineStatusRead, busy},  {Op::LineStatusRead, ready},
        {Op::LineStatusRead, ready}, {Op::TransmitWrite, 'B'},    {Op::LineStatusRead, busy},
        {Op::LineStatusRead, busy},  {Op::LineStatusRead, busy},  {Op::LineStatusRead, ready},
    };
    std::vector<std::pair<Op, uint32_t>> seen;
    for (const Event& e : host_platform::trace()) seen.emplace_back(e.op, e.value);
    EXPECT_EQ(seen, expected);
}

TEST(SerialPutChar, WritesTheWordUnchanged) {
    host_platform::reset();
    serial_put_char(-1);
    serial_put_char(static_cast<int32_t>(0xFFFFFF80u));
    EXPECT_EQ(written_words(), (std::vector<uint32_t>{0xFFFFFFFFu, 0xFFFFFF80u}));
}

// Only bit 0x20 of the line status counts: transmitter empty (0x40), data ready (0x01) and the
// error bits (0x1E) neither end a wait nor hold one.
TEST(SerialPutChar, LooksOnlyAtTransmitHoldingEmpty) {
    struct Status {
        uint32_t busy, ready;
    };
    // Each busy value has 0x20 clear and each ready value has it set. 0xDF is the extreme case:
    // all the other bits of the byte are set and the wait must still go on.
    for (Status s : {Status{0x40, 0x20}, Status{0x01, 0x21}, Status{0x1E, 0x3E},
                     Status{0xDF, 0xFF}, Status{0x5F, 0x60}}) {
        host_platform::reset();
        host_platform::set_uart(4, s.busy, s.ready);
        console_write("ab", 2);
        const auto& trace = host_platform::trace();
        // a: 4 busy reads, a ready read, the write, 4 busy, ready; b: ready, write, 4 busy, ready.
        ASSERT_EQ(trace.size(), 18u) << std::hex << s.busy;
        // The positions left out are the ready reads (4, 10, 11, 17) and the writes (5, 12).
        for (size_t i : {0u, 1u, 2u, 3u, 6u, 7u, 8u, 9u, 13u, 14u, 15u, 16u})
            EXPECT_EQ(trace[i].value, s.busy) << i;
        expect_handshake(trace);
        EXPECT_EQ(host_platform::transmitted(), "ab");
    }
}

}  // namespace
