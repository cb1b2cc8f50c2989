// The payload kernel: a small freestanding program that the loader unpacks and starts. It prints
// on the Malta board's UART what it was handed (a0 to a3), the CP0 Count, Status and Config it
// found on entry, and whether the CRC-32 of its own image matches the one the build stored in
// its header; then it powers the board off.
#include <stddef.h>
#include <stdint.h>

#include "payload_format.h"

namespace {

// Malta's CBUS UART (16550, registers 8 bytes apart), through kseg1.
constexpr uint32_t kUartTransmit = 0xBF000900u;
constexpr uint32_t kUartLineStatus = 0xBF000928u;
constexpr uint32_t kTransmitEmpty = 0x20u;
// Malta's soft-reset register; with QEMU's -no-reboot the reset ends the emulation.
constexpr uint32_t kSoftReset = 0xBF000500u;
constexpr uint32_t kSoftResetValue = 0x42u;
// The most a kernel may unpack to: from the Load address up to the loader's run address.
constexpr uint32_t kMaxImageSize = 0x017A0000u;

volatile uint32_t& reg(uint32_t address) { return *reinterpret_cast<volatile uint32_t*>(address); }

void put_char(char c) {
    while ((reg(kUartLineStatus) & kTransmitEmpty) == 0) {
    }
    reg(kUartTransmit) = static_cast<uint8_t>(c);
}

// Lines end in LF then CR, as the loader's do.
void put_text(const char* text) {
    for (; *text; ++text) {
        if (*text == '\n') {
            put_char('\n');
            put_char('\r');
        } else {
            put_char(*text);
        }
    }
}

void put_hex(uint32_t value) {
    for (int shift = 28; shift >= 0; shift -= 4) put_char("0123456789abcdef"[(value >> shift) & 15]);
}

void put_field(const char* name, uint32_t value) {
    put_text(name);
    put_hex(value);
}

uint32_t image_crc(const uint8_t* image, uint32_t size) {
    uint32_t table[256];
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    uint32_t crc = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < size; ++i) {
        uint8_t byte = (i - PAYLOAD_CRC_OFFSET < 4) ? 0 : image[i];
        crc = table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
    }
    return ~crc;
}

}  // namespace

extern "C" [[noreturn]] void payload_main(uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3,
                                          uint32_t count, uint32_t status, uint32_t config) {
    const uint8_t* image = reinterpret_cast<const uint8_t*>(PAYLOAD_LOAD_ADDRESS);
    const uint32_t size = *reinterpret_cast<const uint32_t*>(image + PAYLOAD_SIZE_OFFSET);
    const uint32_t stored = *reinterpret_cast<const uint32_t*>(image + PAYLOAD_CRC_OFFSET);

    put_field("payload: a0=", a0);
    put_field(" a1=", a1);
    put_field(" a2=", a2);
    put_field(" a3=", a3);
    put_text("\n");
    put_field("payload: count=", count);
    put_field(" status=", status);
    put_field(" config=", config);
    put_text("\n");
    const bool size_ok = size >= PAYLOAD_HEADER_END && size <= kMaxImageSize;
    const uint32_t crc = size_ok ? image_crc(image, size) : ~stored;
    put_field("payload: size=", size);
    put_field(" crc=", crc);
    put_field(" stored=", stored);
    put_text(crc == stored ? " ok\n" : " BAD\n");
    put_text("payload: power off\n");

    reg(kSoftReset) = kSoftResetValue;
    for (;;) asm volatile("");
}
