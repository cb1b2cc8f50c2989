// The compressed stream as a relocatable object for the link: one section (kStreamSection) with
// alignment 1, so that the linker script alone decides where the stream goes.
#pragma once

#include <stdint.h>

#include <vector>

namespace image {

// `e_flags` must match the loader object's, or the linker refuses to combine them.
std::vector<uint8_t> stream_object(const std::vector<uint8_t>& stream, uint32_t e_flags);

}  // namespace image
