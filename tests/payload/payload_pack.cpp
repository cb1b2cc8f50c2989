// payload_pack: turns the payload kernel's linked code into a kernel image of a chosen size.
//
//   payload_pack CODE.bin --size BYTES -o IMAGE.bin
//
// The image is the code, then deterministic padding up to BYTES (blocks of code-like instruction
// words mixed with blocks of incompressible bytes, so that the image compresses roughly as a real
// kernel does), with the header's size field set and its CRC field holding the CRC-32 of the
// whole image taken with the CRC field as zero (see payload_format.h).
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <string>
#include <vector>

#include "image/build_error.h"
#include "image/host_files.h"
#include "image/memory_map.h"
#include "image/output_file.h"
#include "payload_crc.h"
#include "payload_format.h"

namespace {

// The room below the loader's run address.
constexpr uint32_t kMaxImageSize = memory_map::kMaxUnpackedSize;

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "payload_pack: %s\n", message.c_str());
    std::exit(1);
}

[[noreturn]] void fail(const std::string& file, const std::string& reason) {
    fail(file + ": " + reason);
}

[[noreturn]] void usage() {
    std::fprintf(stderr, "usage: payload_pack CODE.bin --size BYTES -o IMAGE.bin\n");
    std::exit(2);
}

// xorshift64*: small, fast and the same on every host.
class Random {
public:
    uint32_t next() {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return static_cast<uint32_t>((state_ * 0x2545F4914F6CDD1DULL) >> 32);
    }
    uint32_t below(uint32_t n) { return next() % n; }

private:
    uint64_t state_ = 0x9E3779B97F4A7C15ULL;
};

void put_word(std::vector<uint8_t>& out, uint32_t w) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(w >> shift));
}

uint32_t i_type(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) {
    return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFF);
}
uint32_t r_type(uint32_t rs, uint32_t rt, uint32_t rd, uint32_t shamt, uint32_t funct) {
    return (rs << 21) | (rt << 16) | (rd << 11) | (shamt << 6) | funct;
}

// One function's worth of big-endian MIPS instruction words: prologue, a body drawn from common
// instruction forms over a few registers, epilogue.
std::vector<uint32_t> new_function(Random& rng) {
    static const uint32_t kRegs[] = {2, 3, 4, 5, 16, 17};
    auto reg = [&] { return kRegs[rng.below(sizeof kRegs / sizeof kRegs[0])]; };
    std::vector<uint32_t> f;
    const uint32_t frame = 24 + 8 * rng.below(4);
    f.push_back(i_type(9, 29, 29, -frame));      // addiu sp, sp, -frame
    f.push_back(i_type(43, 29, 31, frame - 4));  // sw ra, frame-4(sp)
    f.push_back(i_type(43, 29, 16, frame - 8));  // sw s0, frame-8(sp)
    const uint32_t body = 4 + rng.below(28);
    for (uint32_t i = 0; i < body; ++i) {
        switch (rng.below(10)) {
            case 0: f.push_back(i_type(9, reg(), reg(), rng.below(16) * 4)); break;    // addiu
            case 1:
            case 2: f.push_back(i_type(35, reg(), reg(), 4 * rng.below(8))); break;    // lw
            case 3: f.push_back(i_type(43, reg(), reg(), 4 * rng.below(8))); break;    // sw
            case 4: f.push_back((3u << 26) | (0x20000u + 4 * rng.below(512))); break;  // jal
            case 5: f.push_back(i_type(4 + rng.below(2), reg(), 0, rng.below(16))); break;
            case 6: f.push_back(r_type(reg(), reg(), reg(), 0, 0x21)); break;          // addu
            case 7: f.push_back(r_type(0, reg(), reg(), 2, 0)); break;                 // sll 2
            case 8: f.push_back(i_type(15, 0, reg(), 0x8006 + rng.below(4))); break;   // lui
            default: f.push_back(0); break;                                            // nop
        }
    }
    f.push_back(i_type(35, 29, 31, frame - 4));  // lw ra, frame-4(sp)
    f.push_back(i_type(35, 29, 16, frame - 8));  // lw s0, frame-8(sp)
    f.push_back(r_type(31, 0, 0, 0, 8));         // jr ra
    f.push_back(i_type(9, 29, 29, frame));       // addiu sp, sp, frame
    return f;
}

// Code-like words: new functions, and functions much like earlier ones (one word changed), as
// inlined helpers and macros make them in real code.
class CodeLike {
public:
    void append(Random& rng, std::vector<uint8_t>& out) {
        std::vector<uint32_t> f;
        if (pool_.size() < kPool || rng.below(2) == 0) {
            f = new_function(rng);
        } else {
            f = pool_[rng.below(kPool)];
            f[rng.below(static_cast<uint32_t>(f.size()))] ^= 1u << rng.below(16);
        }
        for (uint32_t w : f) put_word(out, w);
        if (pool_.size() < kPool) {
            pool_.push_back(f);
        } else {
            pool_[rng.below(kPool)] = f;
        }
    }

private:
    static constexpr size_t kPool = 256;
    std::vector<std::vector<uint32_t>> pool_;
};

// Padding from `offset` up to `size`: 4 KiB blocks, one in eight incompressible.
void add_padding(std::vector<uint8_t>& image, uint32_t size) {
    constexpr uint32_t kBlock = 4096;
    Random rng;
    CodeLike code;
    std::vector<uint8_t> block;
    while (image.size() < size) {
        block.clear();
        if (rng.below(8) == 0) {
            while (block.size() < kBlock) put_word(block, rng.next());
        } else {
            while (block.size() < kBlock) code.append(rng, block);
            block.resize(kBlock);
        }
        const size_t take = std::min<size_t>(block.size(), size - image.size());
        image.insert(image.end(), block.begin(), block.begin() + take);
    }
}

uint32_t read_be(const std::vector<uint8_t>& b, size_t at) {
    return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) |
           b[at + 3];
}
void write_be(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

}  // namespace

int main(int argc, char** argv) {
    std::string code_path, out_path, size_text;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--size" && i + 1 < argc) {
            size_text = argv[++i];
        } else if (arg == "-o" && i + 1 < argc) {
            out_path = argv[++i];
        } else if (!arg.empty() && arg[0] != '-' && code_path.empty()) {
            code_path = arg;
        } else {
            usage();
        }
    }
    if (code_path.empty() || out_path.empty() || size_text.empty()) usage();

    errno = 0;
    char* end = nullptr;
    const unsigned long long size = std::strtoull(size_text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || size_text[0] == '-' || size > kMaxImageSize)
        fail(size_text, "size must be a number of bytes up to " + std::to_string(kMaxImageSize));

    std::vector<uint8_t> image;
    try {
        image = image::read_file(code_path, kMaxImageSize);
    } catch (const image::BuildError& e) {
        fail(e.what());
    }
    if (image.size() < PAYLOAD_HEADER_END || read_be(image, PAYLOAD_MAGIC_OFFSET) != PAYLOAD_MAGIC)
        fail(code_path, "not the payload's code (no header at offset 0x10)");
    if (size < image.size())
        fail(code_path, "code is " + std::to_string(image.size()) + " bytes, more than --size");

    add_padding(image, static_cast<uint32_t>(size));
    write_be(image, PAYLOAD_SIZE_OFFSET, static_cast<uint32_t>(size));
    write_be(image, PAYLOAD_CRC_OFFSET, 0);
    write_be(image, PAYLOAD_CRC_OFFSET, payload_crc32(image.data(), image.size()));

    try {
        image::OutputFile out(out_path);
        out.write(image);
        out.commit();
    } catch (const image::BuildError& e) {
        fail(e.what());
    }
    return 0;
}
