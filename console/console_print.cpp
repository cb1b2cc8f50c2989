#include "console/console_print.h"

#include <stdint.h>

#include "console/format_number.h"
#include "console/serial_console.h"
#include "platform/platform.h"

namespace {

// The longest literal run or field that is ever written.
constexpr int32_t kFieldLimit = 256;

const char kFatalText[] = "fatal error in lp_Print!";
const char kEmptyText[] = "";

// Leaves whatever is already on the line, adds the fatal text without a line end, and stops.
[[noreturn]] void fatal_stop() {
    console_write(kFatalText, static_cast<int32_t>(sizeof kFatalText - 1));
    platform::halt();
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Fills `count` bytes of `field` from `start` on with spaces.
void fill_spaces(char* field, int32_t start, int32_t count) {
    for (int32_t i = 0; i < count; ++i) field[start + i] = ' ';
}

}  // namespace

void lp_Print(const char* format, va_list args) {
    char field[kFieldLimit];

    for (;;) {
        // A literal run goes out straight from the format, even when it is empty.
        const char* run = format;
        while (*format != '%' && *format != '\0') ++format;
        if (format - run > kFieldLimit) fatal_stop();
        console_write(run, static_cast<int32_t>(format - run));
        if (*format == '\0') {
            console_write(kEmptyText, 1);
            return;
        }

        // The directive: each element optional, at most once, in this order only.
        ++format;
        if (*format == 'l') ++format;
        uint32_t left_adjust = 0;
        if (*format == '-') {
            left_adjust = 1;
            ++format;
        }
        uint32_t fill_char = ' ';
        if (*format == '0') {
            fill_char = '0';
            ++format;
        }
        uint32_t width_bits = 0;  // wraps modulo 2^32, read as signed
        while (is_digit(*format)) {
            width_bits = width_bits * 10 + static_cast<uint32_t>(*format - '0');
            ++format;
        }
        if (*format == '.') {
            ++format;
            while (is_digit(*format)) ++format;
        }
        int32_t width = static_cast<int32_t>(width_bits);

        uint32_t base = 0;
        uint32_t upper_case = 0;
        bool is_signed = false;
        switch (*format) {
            case 'b':
                base = 2;
                break;
            case 'o':
            case 'O':
                base = 8;
                break;
            case 'd':
            case 'D':
                base = 10;
                is_signed = true;
                break;
            case 'u':
            case 'U':
                base = 10;
                break;
            case 'x':
                base = 16;
                break;
            case 'X':
                base = 16;
                upper_case = 1;
                break;

            case 'c': {
                // A width that reads as negative counts as none, like width 0.
                int32_t length = width > 0 ? width : 1;
                if (length > kFieldLimit) fatal_stop();
                char character = static_cast<char>(va_arg(args, uint32_t) & 0xFF);
                if (left_adjust) {
                    field[0] = character;
                    fill_spaces(field, 1, length - 1);
                } else {
                    fill_spaces(field, 0, length - 1);
                    field[length - 1] = character;
                }
                console_write(field, length);
                break;
            }

            case 's': {
                const char* text = va_arg(args, const char*);
                // Counting past the limit would change nothing: such a field is fatal anyway.
                int32_t text_length = 0;
                while (text_length <= kFieldLimit && text[text_length] != '\0') ++text_length;
                int32_t length = width > text_length ? width : text_length;
                if (length > kFieldLimit) fatal_stop();
                int32_t padding = length - text_length;
                int32_t text_start = left_adjust ? 0 : padding;
                fill_spaces(field, left_adjust ? text_length : 0, padding);
                for (int32_t i = 0; i < text_length; ++i) field[text_start + i] = text[i];
                console_write(field, length);
                break;
            }

            case '\0':
                // The format ends inside the directive: the next run is empty and ends it.
                continue;

            default:
                // Written as itself, from its place in the format; no argument taken.
                console_write(format, 1);
                break;
        }

        if (base != 0) {
            if (width > kFieldLimit) fatal_stop();
            uint32_t value = va_arg(args, uint32_t);
            uint32_t negative = 0;
            if (is_signed && (value & 0x80000000u) != 0) {
                value = 0u - value;  // 0x80000000 stays, and reads as 2147483648
                negative = 1;
            }
            int32_t length = format_number(field, value, base, negative, width, left_adjust,
                                           fill_char, upper_case);
            console_write(field, length);
        }

        ++format;
    }
}

void console_print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    lp_Print(format, args);
    va_end(args);
}
