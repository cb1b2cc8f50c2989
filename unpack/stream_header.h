// The compressed stream's 13-byte header (the LZMA-alone layout) and its properties.
#pragma once

#include <stdint.h>

// Header layout, little-endian: properties byte, 32-bit dictionary size, 64-bit unpacked size.
struct StreamHeader {
    static constexpr uint32_t kSize = 13;
    static constexpr uint32_t kPropertiesOffset = 0;
    static constexpr uint32_t kDictionarySizeOffset = 1;
    static constexpr uint32_t kUnpackedSizeOffset = 5;  // low word at 5, high word at 9

    uint8_t bytes[kSize];
};

// The three values of the properties byte (pb * 5 + lp) * 9 + lc.
struct StreamProperties {
    uint32_t lc;  // literal context bits, 0 to 8
    uint32_t lp;  // literal position bits, 0 to 4
    uint32_t pb;  // position bits, 0 to 4
};

inline constexpr uint32_t kMaxLiteralContextBits = 8;
inline constexpr uint32_t kMaxLiteralPositionBits = 4;
inline constexpr uint32_t kMaxPositionBits = 4;
// Properties bytes from this value up are refused (9 * 5 * 5).
inline constexpr uint32_t kPropertiesLimit =
    (kMaxLiteralContextBits + 1) * (kMaxLiteralPositionBits + 1) * (kMaxPositionBits + 1);

constexpr uint8_t properties_byte(StreamProperties p) {
    return static_cast<uint8_t>((p.pb * 5 + p.lp) * 9 + p.lc);
}
