/*
 * Advances the shared stream state so decode_stream starts just past the header.
 */
#include "unpack/stream_read_byte.h"

#include "platform/platform.h"
#include "unpack/loader_variables.h"

uint32_t stream_read_byte() {
    LoaderVariables& variables = loader_variables();
    variables.stream_remaining -= 1;
    // Widened to 32 bits so the caller's shift by 24 stays unsigned.
    const uint32_t byte = *platform::at<const uint8_t>(variables.stream_cursor);
    variables.stream_cursor += 1;
    return byte;
}
