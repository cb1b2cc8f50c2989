#include "console/format_number.h"

namespace {

void reverse(char* bytes, int32_t length) {
    for (int32_t low = 0, high = length - 1; low < high; ++low, --high) {
        char byte = bytes[low];
        bytes[low] = bytes[high];
        bytes[high] = byte;
    }
}

}  // namespace

int32_t format_number(char* buffer, uint32_t value, uint32_t base, uint32_t negative,
                      int32_t width, uint32_t left_adjust, uint32_t fill_char,
                      uint32_t upper_case) {
    // The text, least significant digit first; it is turned round at the end.
    int32_t length = 0;
    do {
        uint32_t quotient = value / base;
        uint32_t digit = value % base;  // one division yields both
        if (digit < 10)
            buffer[length] = static_cast<char>('0' + digit);
        else if (upper_case)
            buffer[length] = static_cast<char>('A' + digit - 10);
        else
            buffer[length] = static_cast<char>('a' + digit - 10);
        ++length;
        value = quotient;
    } while (value != 0);
    if (negative) buffer[length++] = '-';

    int32_t field = width > length ? width : length;
    char fill = static_cast<char>(fill_char & 0xFF);

    if (left_adjust) {
        for (int32_t i = length; i < field; ++i) buffer[i] = ' ';
        reverse(buffer, length);
    } else if (negative && fill == '0') {
        // The zeros go between the digits and the sign, which moves to the field's far end.
        for (int32_t i = length - 1; i < field - 1; ++i) buffer[i] = '0';
        buffer[field - 1] = '-';
        reverse(buffer, field);
    } else {
        for (int32_t i = length; i < field; ++i) buffer[i] = fill;
        reverse(buffer, field);
    }
    return field;
}
