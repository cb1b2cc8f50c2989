// Big-endian field access for the ELF files that the image build reads and writes.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace image {

// Appends 16- and 32-bit values to a byte vector and reads them back from memory, most significant
// byte first, by shifts, so that the result does not depend on the host's byte order; the readers
// check no bounds.
inline void put_be16(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

// The shift runs 24, 16, 8, 0, so 0x12345678 is appended as 12 34 56 78.
inline void put_be32(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

inline uint32_t get_be16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 8 | p[1]; }

inline uint32_t get_be32(const uint8_t* p) {
    // Each byte is widened before its shift: promoted to a signed int, a first byte of 0x80 or
    // more would not fit after a shift by 24.
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// ELF constants used here.
namespace elf {
inline constexpr uint32_t kHeaderSize = 52;
inline constexpr uint32_t kProgramHeaderSize = 32;
inline constexpr uint32_t kSectionHeaderSize = 40;
inline constexpr uint32_t kSymbolSize = 16;
inline constexpr uint8_t kClass32 = 1;
inline constexpr uint8_t kDataBigEndian = 2;
inline constexpr uint32_t kTypeRelocatable = 1;
inline constexpr uint32_t kTypeExecutable = 2;
inline constexpr uint32_t kMachineMips = 8;
inline constexpr uint32_t kSegmentNull = 0;
inline constexpr uint32_t kSegmentLoad = 1;
inline constexpr uint32_t kSectionNull = 0;
inline constexpr uint32_t kSectionProgbits = 1;
inline constexpr uint32_t kSectionSymtab = 2;
inline constexpr uint32_t kSectionStrtab = 3;
inline constexpr uint32_t kSectionNobits = 8;
inline constexpr uint32_t kFlagAlloc = 0x2;
inline constexpr uint32_t kFlagExecute = 0x4;
// Stands in a symbol's 16-bit section index in place of a real section number.
inline constexpr uint16_t kSectionAbsolute = 0xFFF1;
}  // namespace elf

}  // namespace image
