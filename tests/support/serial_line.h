// A text as the loader's console puts it on the serial line: every LF followed by a CR.
#pragma once

#include <string>

namespace test_support {

inline std::string on_serial(const std::string& text) {
    std::string out;
    for (char c : text) {
        out.push_back(c);
        if (c == '\n') out.push_back('\r');
    }
    return out;
}

}  // namespace test_support
