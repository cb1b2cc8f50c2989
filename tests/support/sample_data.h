// Deterministic test data that gives an LZMA encoder every kind of packet to write: literals,
// matches near and far, repeated distances, runs, and stretches of noise.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace test_support {

std::vector<uint8_t> sample_bytes(size_t size, uint32_t seed = 1);

// Incompressible bytes.
std::vector<uint8_t> noise_bytes(size_t size, uint32_t seed = 1);

}  // namespace test_support
