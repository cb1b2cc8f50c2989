// The one error type of the host-side image build: its message is a complete line for the user
// (without the program name), naming the file concerned and the reason.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <stdexcept>
#include <string>

namespace image {

class BuildError : public std::runtime_error {
public:
    explicit BuildError(const std::string& message) : std::runtime_error(message) {}
};

// An address or size as the build's messages and linker script write it: 0x and eight digits.
inline std::string hex(uint32_t value) {
    char text[16];
    snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

}  // namespace image
