/*
 * Fills buffers with pseudo-random bytes from a generator seeded by the caller. sample_bytes
 * appends pieces of varying kinds until the size is reached, while noise_bytes draws each byte on
 * its own.
 */
#include "support/sample_data.h"

#include <algorithm>
#include <iterator>
#include <random>
#include <string>

namespace test_support {

std::vector<uint8_t> sample_bytes(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    using namespace std::string_literals;
    // The s suffix keeps the zero bytes inside these words; a plain C string would end at the
    // first one.
    static const std::string words[] = {"move"s, "load"s, "store"s, "branch"s, "kernel"s, " and "s,
                                        "\x00\x00\x00\x01"s, "\x27\xbd\xff\xe0"s,
                                        "\x8f\xbf\x00\x1c"s, "\x03\xe0\x00\x08"s};
    std::vector<uint8_t> out;
    out.reserve(size);
    while (out.size() < size) {
        const uint32_t kind = random() % 8;
        if (kind < 3) {  // a word from a small vocabulary
            const std::string& word = words[random() % std::size(words)];
            out.insert(out.end(), word.begin(), word.end());
        } else if (kind < 5 && out.size() > 16) {  // a copy from earlier, near or far
            const size_t distance = 1 + random() % (kind == 3 ? 64 : out.size());
            const size_t length = 2 + random() % (random() % 4 == 0 ? 300 : 12);
            // The drawn distance can exceed what has been written, say 50 with 20 bytes out, so it
            // is capped at the first byte.
            const size_t from = out.size() - std::min(distance, out.size());
            // Goes byte by byte because source and output may overlap: distance 1 repeats the last
            // byte.
            for (size_t i = 0; i < length; ++i) out.push_back(out[from + i]);
        } else if (kind == 5) {  // a run of one byte
            out.insert(out.end(), 1 + random() % 40, static_cast<uint8_t>(random()));
        } else {  // noise
            for (uint32_t i = random() % 24; i > 0; --i) {
                out.push_back(static_cast<uint8_t>(random()));
            }
        }
    }
    // The last piece may run past the requested size.
    out.resize(size);
    return out;
}

std::vector<uint8_t> noise_bytes(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> out(size);
    for (auto& byte : out) byte = static_cast<uint8_t>(random());
    return out;
}

}  // namespace test_support
