// The one error type of the host-side image build: its message is a complete line for the user
// (without the program name), naming the file concerned and the reason.
#pragma once

#include <stdexcept>
#include <string>

namespace image {

class BuildError : public std::runtime_error {
public:
    explicit BuildError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace image
