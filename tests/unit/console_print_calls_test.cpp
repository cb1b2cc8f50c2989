// The calls that the formatter makes of console_write, one by one. Runs of count 0 and the
// end-of-format call put nothing on the line, so the formatter's source is compiled here a
// second time, inside a namespace of its own in which console_write is a recorder.
#include <gtest/gtest.h>

#include <stdarg.h>
#include <stdint.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "console/console_print.h"
#include "console/format_number.h"
#include "console/serial_console.h"
#include "fake_platform.h"
#include "platform/platform.h"

namespace recorded {
void console_write(const char* text, int32_t count);
#include "console/console_print.cpp"
}  // namespace recorded

namespace {

using namespace std::string_literals;

struct Call {
    std::string text;  // the first `count` characters; empty for a count of 0 or less
    int32_t count;
    int32_t offset;  // where the text lies in the format, or -1 when elsewhere
    bool operator==(const Call& o) const {
        return text == o.text && count == o.count && offset == o.offset;
    }
};

std::ostream& operator<<(std::ostream& out, const Call& c) {
    return out << "{\"" << c.text << "\", " << c.count << ", @" << c.offset << "}";
}

const char* g_format = nullptr;
std::vector<Call> g_calls;

}  // namespace

void recorded::console_write(const char* text, int32_t count) {
    size_t format_size = strlen(g_format) + 1;
    int32_t offset = (text >= g_format && text < g_format + format_size)
                         ? static_cast<int32_t>(text - g_format)
                         : -1;
    g_calls.push_back(Call{count > 0 ? std::string(text, count) : "", count, offset});
}

namespace {

struct CallsCase {
    const char* name;
    const char* format;
    std::function<void(const char*)> print;
    std::vector<Call> calls;
    bool halts;
};

const Call kEnd{"\0"s, 1, -1};  // the end-of-format call: the empty text, count 1

class LpPrintCalls : public testing::TestWithParam<CallsCase> {};

TEST_P(LpPrintCalls, CallsConsoleWriteInOrder) {
    const CallsCase& c = GetParam();
    g_format = c.format;
    g_calls.clear();
    if (c.halts)
        EXPECT_THROW(c.print(c.format), host_platform::Halted);
    else
        c.print(c.format);
    EXPECT_EQ(g_calls, c.calls);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LpPrintCalls,
    testing::Values(
        CallsCase{"EmptyFormat", "", [](const char* f) { recorded::console_print(f); },
                  {{"", 0, 0}, kEnd}, false},
        CallsCase{"FieldBetweenRuns", "a%db", [](const char* f) { recorded::console_print(f, 5); },
                  {{"a", 1, 0}, {"5", 1, -1}, {"b", 1, 3}, kEnd}, false},
        CallsCase{"EmptyRunsAroundFields", "%d%d",
                  [](const char* f) { recorded::console_print(f, 1, 2); },
                  {{"", 0, 0}, {"1", 1, -1}, {"", 0, 2}, {"2", 1, -1}, {"", 0, 4}, kEnd}, false},
        CallsCase{"LonePercentAtEnd", "abc%", [](const char* f) { recorded::console_print(f); },
                  {{"abc", 3, 0}, {"", 0, 4}, kEnd}, false},
        CallsCase{"ConversionWrittenFromTheFormat", "%5q",
                  [](const char* f) { recorded::console_print(f); },
                  {{"", 0, 0}, {"q", 1, 2}, {"", 0, 3}, kEnd}, false},
        CallsCase{"CharFieldHoldingNul", "%c", [](const char* f) { recorded::console_print(f, 0); },
                  {{"", 0, 0}, {"\0"s, 1, -1}, {"", 0, 2}, kEnd}, false},
        CallsCase{"EmptyTextField", "%s", [](const char* f) { recorded::console_print(f, ""); },
                  {{"", 0, 0}, {"", 0, -1}, {"", 0, 2}, kEnd}, false},
        CallsCase{"FatalAfterARun", "ab%300dcd",
                  [](const char* f) { recorded::console_print(f, 1); },
                  {{"ab", 2, 0}, {"fatal error in lp_Print!", 24, -1}}, true}),
    [](const testing::TestParamInfo<CallsCase>& info) { return std::string(info.param.name); });

}  // namespace
