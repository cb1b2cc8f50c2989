// Compressed streams for tests and benchmarks: liblzma's LZMA1 encoder for the range-coded data,
// behind the loader's 13-byte header written here.
#pragma once

#include <stdint.h>

#include <vector>

#include "unpack/stream_header.h"

namespace test_support {

struct StreamOptions {
    StreamProperties properties{1, 2, 2};  // liblzma takes lc + lp <= 4 only
    uint32_t dictionary_size = 1u << 23;
    uint32_t preset = 6;
    bool end_marker = true;  // false: no end marker (LZMA_FILTER_LZMA1EXT)
};

// The 13-byte header: properties byte, dictionary size, 64-bit unpacked size, little-endian.
std::vector<uint8_t> stream_header(StreamProperties properties, uint32_t dictionary_size,
                                   uint64_t unpacked_size);

// The range-coded data of `data` alone (no header). Throws std::runtime_error when liblzma
// refuses the options.
std::vector<uint8_t> lzma_encode(const std::vector<uint8_t>& data, const StreamOptions& options);

// A whole stream: the header with the true size of `data`, then lzma_encode(data, options).
std::vector<uint8_t> encode_stream(const std::vector<uint8_t>& data,
                                   const StreamOptions& options);

}  // namespace test_support
