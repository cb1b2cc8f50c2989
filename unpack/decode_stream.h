// LZMA stream decoding: the range-coded data after the stream header, into one output area.
#pragma once

#include <stdint.h>

#include "image/stream_header.h"

enum class DecodeResult : uint32_t { success = 0, data_error = 1 };

// Decodes the range-coded data at [input, input + input_count) into output, up to declared_size
// bytes or the end marker, with the probability table in workspace (memory_map::workspace_words
// cells for properties.lc and properties.lp). Reads no byte at or past input + input_count and
// writes none at or past output + declared_size.
DecodeResult decode_stream(StreamProperties properties, const uint8_t* input, uint32_t input_count,
                           uint8_t* output, uint32_t declared_size, uint32_t* workspace);
