// The seven loader variables, reached at the Variables area start that the image was linked with.
#pragma once

#include <stdint.h>

#include "image/memory_map.h"
#include "platform/platform.h"

// The Variables area: seven words at its start, in this order, zeroed by startup.
struct LoaderVariables {
    uint32_t stream_remaining;
    uint32_t stream_cursor;
    uint32_t literal_context_bits;
    uint32_t literal_position_bits;
    uint32_t position_bits;
    uint32_t unpacked_size;
    uint32_t kernel_load_address;
};
static_assert(sizeof(LoaderVariables) == memory_map::kVariablesSize, "seven 32-bit words");

inline LoaderVariables& loader_variables() {
    return *platform::at<LoaderVariables>(platform::linked_variables_start());
}
