// The byte reader for the stream header.
#pragma once

#include <stdint.h>

// Takes one byte at stream_cursor: stream_remaining goes down by 1, stream_cursor up by 1, and
// the byte (0 to 255) is returned. There is no end test: the image build guarantees the header's
// 13 bytes, and only the header is read through here.
uint32_t stream_read_byte();
