// Writes a kernel-like test file of a given size: deterministic bytes from a seed, a mix of
// MIPS-like code, text, zero runs and incompressible data, in 4 KiB pieces.
//
//   make_kernel <size> <seed> <output>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Builds the output in one vector from a single random sequence: main seeds state, draws a kind
// for each piece, and the piece functions draw their contents from the same state. Adding,
// dropping or reordering a call to next() therefore shifts everything generated after it, and the
// same seed no longer gives the same file.
uint64_t state;

uint64_t next() {  // splitmix64
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

void put32(std::vector<uint8_t>& out, uint32_t w) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(w >> shift));
}

void code_piece(std::vector<uint8_t>& out, size_t n) {
    static const uint32_t templates[] = {
        0x27BDFFE0, 0xAFBF001C, 0xAFB00018, 0x8FBF001C, 0x03E00008, 0x27BD0020,  // frame
        0x24020000, 0x8C820000, 0xAC820000, 0x3C020000, 0x34420000, 0x0C000000,  // addiu lw sw..
        0x10400000, 0x14400000, 0x00821021, 0x00000000, 0x00801025, 0x30420000,
    };
    size_t end = out.size() + n;
    while (out.size() < end) {
        uint64_t r = next();
        uint32_t w = templates[r % (sizeof templates / sizeof templates[0])];
        if (r & 0x100) w |= uint32_t(r >> 20) & 0x3F;           // small immediates
        // XOR into bits 21 and 22 changes the low two bits of the rs field, leaving the opcode
        // alone.
        if (r & 0x200) w ^= (uint32_t(r >> 32) & 0x3) << 21;    // a few registers
        put32(out, w);
    }
    // Whole words can overshoot when n is not a multiple of 4: for n = 5 the loop appends 8 bytes
    // and this cuts them back to 5.
    out.resize(end);
}

void text_piece(std::vector<uint8_t>& out, size_t n) {
    static const char* words[] = {"kernel", "device", "driver", "memory", "interrupt", "module",
                                  "init", "error", "failed", "%s: ", "0x%08x", "\n", "eth0",
                                  "usb", "phy", "clock", "register", "timer", "net", "wlan"};
    size_t end = out.size() + n;
    while (out.size() < end) {
        const char* w = words[next() % (sizeof words / sizeof words[0])];
        out.insert(out.end(), w, w + std::strlen(w));
        out.push_back(next() % 4 ? ' ' : '\0');
    }
    out.resize(end);
}

void random_piece(std::vector<uint8_t>& out, size_t n) {
    for (size_t i = 0; i < n; ++i) out.push_back(uint8_t(next() >> 24));
}

bool parse(const char* text, unsigned long long& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtoull(text, &end, 0);
    // strtoull itself accepts "-1" and wraps it to the largest value, hence the sign test; end ==
    // text catches an empty argument.
    return errno == 0 && end != text && *end == '\0' && text[0] != '-';
}

}  // namespace

int main(int argc, char** argv) {
    unsigned long long size = 0, seed = 0;
    if (argc != 4 || !parse(argv[1], size) || !parse(argv[2], seed) || size > (1ull << 30)) {
        std::fprintf(stderr, "usage: make_kernel <size> <seed> <output>\n");
        return 2;
    }
    state = seed;
    std::vector<uint8_t> out;
    out.reserve(size);
    while (out.size() < size) {
        // The last piece takes the remainder: size 10000 gives 4096, 4096 and 1808.
        size_t n = std::min<size_t>(4096, size - out.size());
        // Out of 20 draws, on average 13 give code, 2 noise, 3 text and 2 zeros.
        unsigned kind = next() % 20;
        if (kind < 13) code_piece(out, n);
        else if (kind < 15) random_piece(out, n);
        else if (kind < 18) text_piece(out, n);
        else out.resize(out.size() + n, 0);
    }
    std::string temp = std::string(argv[3]) + ".part";
    FILE* f = std::fopen(temp.c_str(), "wb");
    bool ok = f && std::fwrite(out.data(), 1, out.size(), f) == out.size();
    // fclose comes before "&& ok" so that the file is closed even after a short write; buffered
    // data may fail only here.
    if (f) ok = std::fclose(f) == 0 && ok;
    if (!ok || std::rename(temp.c_str(), argv[3]) != 0) {
        std::fprintf(stderr, "make_kernel: %s: %s\n", argv[3], std::strerror(errno));
        std::remove(temp.c_str());
        return 1;
    }
    return 0;
}
