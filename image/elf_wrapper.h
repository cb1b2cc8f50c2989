// The ELF wrapper in which a loader image is delivered to first-stage boot loaders that take ELF
// files: an executable for big-endian 32-bit MIPS with one loadable segment holding the image at
// the Load address, entry `startup`, and five sections (null, .text, .symtab, .strtab,
// .shstrtab). Its addresses are load addresses.
#pragma once

#include <stdint.h>

#include <vector>

namespace image {

inline constexpr uint32_t kWrapperImageOffset = 0x1000;

// File offsets of a wrapper around an image of `image_length` bytes.
struct WrapperLayout {
    uint32_t symtab_offset;  // S: the end of the image aligned up to a multiple of 4
    uint32_t strtab_offset;
    uint32_t shstrtab_offset;
    uint32_t section_headers_offset;  // S + 212, e_shoff
    uint32_t file_size;               // S + 412
};

WrapperLayout wrapper_layout(uint32_t image_length);

// The complete wrapper file for `image`.
std::vector<uint8_t> wrap_image(const std::vector<uint8_t>& image);

}  // namespace image
