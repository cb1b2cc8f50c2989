// The compressed stream's 13-byte header (the LZMA-alone layout) and its properties: the image's
// format. The image build writes the header with stream_header(); the loader reads its 13 bytes
// one by one at boot. Header only and freestanding, so that the loader includes it too.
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

// The header of a stream of `unpacked_size` bytes.
constexpr StreamHeader stream_header(StreamProperties properties, uint32_t dictionary_size,
                                     uint64_t unpacked_size) {
    StreamHeader h{};
    h.bytes[StreamHeader::kPropertiesOffset] = properties_byte(properties);
    for (uint32_t i = 0; i < 4; ++i)
        h.bytes[StreamHeader::kDictionarySizeOffset + i] =
            static_cast<uint8_t>(dictionary_size >> (8 * i));
    for (uint32_t i = 0; i < 8; ++i)
        h.bytes[StreamHeader::kUnpackedSizeOffset + i] =
            static_cast<uint8_t>(unpacked_size >> (8 * i));
    return h;
}

// The unpacked size that the header starting at `header` declares, all 64 bits of it (the loader
// takes the low word).
constexpr uint64_t declared_size(const uint8_t* header) {
    uint64_t size = 0;
    for (uint32_t i = 8; i-- > 0;) size = size << 8 | header[StreamHeader::kUnpackedSizeOffset + i];
    return size;
}
