// The host side of the seam: every operation goes to the recording fake (fake_platform.h).
#pragma once

#include <stdint.h>

namespace platform {

// The host storage that stands for `address` in the fake's model of RAM; aborts the test
// program when no mapped region holds it.
void* host_address(uint32_t address);

template <typename T>
T* at(uint32_t address) {
    return static_cast<T*>(host_address(address));
}

}  // namespace platform
