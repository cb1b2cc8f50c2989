#include "console/serial_console.h"

#include "platform/platform.h"

namespace {

constexpr uint32_t kTransmitHoldingEmpty = 0x20;  // line status register bit 5
constexpr int32_t kLineFeed = 0x0A;
constexpr int32_t kCarriageReturn = 0x0D;

// Every pass is a fresh read of the device; there is no time-out.
void wait_transmitter_ready() {
    while ((platform::uart_read_line_status() & kTransmitHoldingEmpty) == 0) {
    }
}

}  // namespace

void serial_put_char(int32_t c) {
    wait_transmitter_ready();
    platform::uart_write_transmit(static_cast<uint32_t>(c));
    wait_transmitter_ready();
}

void console_write(const char* text, int32_t count) {
    // The formatter ends every format with the empty text and count 1: nothing goes out.
    if (count == 1 && text[0] == '\0') return;
    if (count <= 0) return;

    const signed char* characters = reinterpret_cast<const signed char*>(text);
    for (int32_t i = 0; i < count; ++i) {
        int32_t c = characters[i];  // widened with its sign: 0x80 becomes 0xFFFFFF80
        serial_put_char(c);
        if (c == kLineFeed) serial_put_char(kCarriageReturn);
    }
}
