// CRC-32 as zlib computes it (reflected polynomial 0xEDB88320, initial value 0xFFFFFFFF, final
// complement): the checksum the payload kernel verifies of its own image.
#pragma once

#include <cstddef>
#include <cstdint>

inline uint32_t payload_crc32(const uint8_t* data, size_t size) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    return ~crc;
}
