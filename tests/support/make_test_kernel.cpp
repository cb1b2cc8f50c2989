// Writes a kernel-like test file of a given size, the same bytes on every run:
//
//   make_test_kernel OUT SIZE [mixed]      512-byte blocks of noise, text and a table of small
//                                          values in turn (they compress well; mkloader's tests)
//   make_test_kernel OUT SIZE random       noise only (it does not compress)
//   make_test_kernel OUT SIZE pieces SEED  4 KiB pieces drawn from SEED: MIPS-like code mostly,
//                                          text, noise and zeros (the target tests' kernels)
//
// The file appears whole or not at all.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> mixed_bytes(size_t size, bool random) {
    std::vector<uint8_t> out(size);
    unsigned x = 0x9E3779B9u;
    static const char text[] = "Linux version 0.0 (test) mips: kernel image for the loader ";
    for (size_t i = 0; i < size; ++i) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        if (random || (i / 512) % 4 == 0) out[i] = static_cast<uint8_t>(x & 0xFF);
        else if ((i / 512) % 4 == 1) out[i] = static_cast<uint8_t>(text[i % (sizeof text - 1)]);
        else out[i] = static_cast<uint8_t>((i >> 2) & 0x3F);
    }
    return out;
}

class Pieces {
public:
    explicit Pieces(uint64_t seed) : state_(seed) {}

    std::vector<uint8_t> bytes(size_t size) {
        std::vector<uint8_t> out;
        out.reserve(size);
        while (out.size() < size) {
            size_t n = std::min<size_t>(4096, size - out.size());
            unsigned kind = next() % 20;
            if (kind < 13) code_piece(out, n);
            else if (kind < 15) random_piece(out, n);
            else if (kind < 18) text_piece(out, n);
            else out.resize(out.size() + n, 0);
        }
        return out;
    }

private:
    uint64_t next() {  // splitmix64
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    static void put32(std::vector<uint8_t>& out, uint32_t w) {
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(w >> shift));
    }

    void code_piece(std::vector<uint8_t>& out, size_t n) {
        // A frame's set-up and return, then addiu, lw, sw, lui, ori, jal, branches and the like.
        static const uint32_t templates[] = {
            0x27BDFFE0, 0xAFBF001C, 0xAFB00018, 0x8FBF001C, 0x03E00008, 0x27BD0020,
            0x24020000, 0x8C820000, 0xAC820000, 0x3C020000, 0x34420000, 0x0C000000,
            0x10400000, 0x14400000, 0x00821021, 0x00000000, 0x00801025, 0x30420000,
        };
        size_t end = out.size() + n;
        while (out.size() < end) {
            uint64_t r = next();
            uint32_t w = templates[r % (sizeof templates / sizeof templates[0])];
            if (r & 0x100) w |= uint32_t(r >> 20) & 0x3F;         // small immediates
            if (r & 0x200) w ^= (uint32_t(r >> 32) & 0x3) << 21;  // a few registers
            put32(out, w);
        }
        out.resize(end);
    }

    void text_piece(std::vector<uint8_t>& out, size_t n) {
        static const char* words[] = {"kernel", "device", "driver", "memory", "interrupt",
                                      "module", "init", "error", "failed", "%s: ", "0x%08x", "\n",
                                      "eth0", "usb", "phy", "clock", "register", "timer", "net",
                                      "wlan"};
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

    uint64_t state_;
};

bool parse(const char* text, unsigned long long& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtoull(text, &end, 0);
    return errno == 0 && end != text && *end == '\0' && text[0] != '-';
}

int usage() {
    std::fprintf(stderr, "usage: make_test_kernel OUT SIZE [mixed | random | pieces SEED]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    unsigned long long size = 0, seed = 0;
    if (argc < 3 || argc > 5 || !parse(argv[2], size) || size > (1ull << 30)) return usage();
    const std::string kind = argc > 3 ? argv[3] : "mixed";
    std::vector<uint8_t> out;
    if (kind == "pieces" && argc == 5 && parse(argv[4], seed))
        out = Pieces(seed).bytes(size);
    else if ((kind == "mixed" || kind == "random") && argc <= 4)
        out = mixed_bytes(size, kind == "random");
    else
        return usage();

    const std::string path = argv[1];
    const std::string temp = path + ".part";
    FILE* f = std::fopen(temp.c_str(), "wb");
    bool ok = f && std::fwrite(out.data(), 1, out.size(), f) == out.size();
    if (f) ok = std::fclose(f) == 0 && ok;
    if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "make_test_kernel: %s: %s\n", path.c_str(), std::strerror(errno));
        std::remove(temp.c_str());
        return 1;
    }
    return 0;
}
