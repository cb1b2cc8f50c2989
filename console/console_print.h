// Formatted printing to the serial console.
//
// Directives: "%", then optionally, in this order, "l" (ignored), "-" (left adjust), "0" (zero
// fill), a decimal width, and "." with digits (ignored), then one conversion character:
//   b o O d D u U x X  numbers (base 2, 8, 10 signed, 10 unsigned, 16 lower / upper case)
//   c                  the low 8 bits of the word as a character
//   s                  a NUL-terminated text
//   anything else      printed as itself ("%%" prints "%"); takes no argument.
// Every number and character argument is one 32-bit word; the argument of "s" is a text pointer
// (`const char*`). A literal run or a field longer than 256 characters prints
// "fatal error in lp_Print!" and halts for good.
#pragma once

#include <stdarg.h>

void console_print(const char* format, ...);

// The formatter behind console_print: `args` stands at the first argument.
void lp_Print(const char* format, va_list args);
