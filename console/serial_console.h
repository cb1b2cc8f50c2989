// The bottom layer of the console: characters out to the serial line, polled, unbuffered.
#pragma once

#include <stdint.h>

// Hands one character to the UART: waits until the transmit holding register is empty, writes
// `c` to it as one word, and waits until it is empty again. `c` is an 8-bit character widened
// with its sign; the UART takes its low 8 bits.
void serial_put_char(int32_t c);

// Sends the first `count` characters of `text`, each LF (0x0A) followed by a CR (0x0D).
// Nothing is sent, and `text` is not read, when `count` is 0 or negative. A count of 1 with NUL
// as the first character sends nothing either: the formatter's end-of-format call.
void console_write(const char* text, int32_t count);
