/*
 * Reads a whole file as unaltered bytes, and throws with the path when it cannot be opened.
 */
#include "files.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace target {

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace target
