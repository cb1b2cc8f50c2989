// The text of one 32-bit number, as the formatter's number fields need it.
#pragma once

#include <stdint.h>

// Writes `value` in `base` (2, 8, 10 or 16) into `buffer` from its first byte on: the digits
// (letters in upper case when `upper_case` is set), a "-" before them when `negative` is set,
// and fill up to `width` characters (signed; a width at or below the text length adds nothing).
// A left-adjusted field is filled with spaces after the text; otherwise the fill is the low 8
// bits of `fill_char` before the text, and a "0" fill stands after the sign of a negative number.
// Returns the field length; no NUL follows the field, and bytes after it are left untouched.
// The caller guarantees room for the field (the text alone is at most 33 characters).
int32_t format_number(char* buffer, uint32_t value, uint32_t base, uint32_t negative,
                      int32_t width, uint32_t left_adjust, uint32_t fill_char,
                      uint32_t upper_case);
