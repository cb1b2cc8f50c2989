// Laying out an image: links the board's loader object with a stream for the Run address (with
// the script of linker_script.h), reads the linked file back, checks every linked address
// against memory_map::layout_image, and yields the image bytes.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "image/elf_reader.h"
#include "image/memory_map.h"

namespace image {

struct LinkTools {
    std::string linker;         // ld.lld
    std::string loader_object;  // the relocatable loader for one board
};

struct BuiltImage {
    std::vector<uint8_t> image;  // the raw image, L bytes
    memory_map::Layout layout;
    uint32_t code_end;           // offsets in the image
    uint32_t constant_data_end;
    ElfFile linked;              // the linked loader, linked for the Run address
};

// Links the loader object with the stream that was made from `kernel` (the file's name). Throws
// BuildError naming the loader object or the linker on any failure, and naming `kernel` if the
// image (the loader's code and constant data, then the stream) is longer than
// memory_map::kMaxImageLength.
BuiltImage link_image(const LinkTools& tools, const std::vector<uint8_t>& stream,
                      const std::string& kernel);

// The checks of link_image on a linked file: the image's length, one allocated section, .text
// at the Run address with startup first, every symbol where the layout rule puts it, the stream
// as the image's tail, zero bytes before it. `what` names the loader object.
BuiltImage check_linked_image(ElfFile linked, const std::vector<uint8_t>& stream,
                              const std::string& what, const std::string& kernel);

// The refusal for an image of `length` bytes, or an empty text if it fits.
std::string check_image_length(uint64_t length);

}  // namespace image
