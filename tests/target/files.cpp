#include "files.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace target {
namespace {

uint32_t be32(const std::vector<uint8_t>& b, size_t at) {
    if (at + 4 > b.size()) throw std::runtime_error("ELF file truncated");
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

uint32_t be16(const std::vector<uint8_t>& b, size_t at) {
    if (at + 2 > b.size()) throw std::runtime_error("ELF file truncated");
    return uint32_t(b[at]) << 8 | b[at + 1];
}

}  // namespace

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::map<std::string, uint32_t> elf_symbols(const std::string& path) {
    std::vector<uint8_t> f = read_file(path);
    if (f.size() < 52 || f[0] != 0x7F || f[1] != 'E' || f[2] != 'L' || f[3] != 'F' || f[4] != 1 ||
        f[5] != 2)
        throw std::runtime_error(path + ": not a big-endian ELF32 file");
    uint32_t shoff = be32(f, 32);
    uint32_t shentsize = be16(f, 46);
    uint32_t shnum = be16(f, 48);
    std::map<std::string, uint32_t> symbols;
    for (uint32_t i = 0; i < shnum; ++i) {
        size_t sh = shoff + size_t(i) * shentsize;
        if (be32(f, sh + 4) != 2) continue;  // SHT_SYMTAB
        uint32_t offset = be32(f, sh + 16), size = be32(f, sh + 20), link = be32(f, sh + 24);
        size_t strtab = be32(f, shoff + size_t(link) * shentsize + 16);
        for (uint32_t s = 16; s + 16 <= size; s += 16) {
            uint32_t name = be32(f, offset + s);
            if (name == 0) continue;
            std::string text;
            for (size_t c = strtab + name; c < f.size() && f[c]; ++c) text.push_back(char(f[c]));
            symbols[text] = be32(f, offset + s + 4);
        }
    }
    return symbols;
}

uint32_t elf_section_size(const std::string& path, const std::string& name) {
    std::vector<uint8_t> f = read_file(path);
    if (f.size() < 52 || f[0] != 0x7F || f[1] != 'E' || f[2] != 'L' || f[3] != 'F' || f[4] != 1 ||
        f[5] != 2)
        throw std::runtime_error(path + ": not a big-endian ELF32 file");
    uint32_t shoff = be32(f, 32), shentsize = be16(f, 46), shnum = be16(f, 48);
    size_t names = be32(f, shoff + size_t(be16(f, 50)) * shentsize + 16);
    for (uint32_t i = 0; i < shnum; ++i) {
        size_t sh = shoff + size_t(i) * shentsize;
        std::string text;
        for (size_t c = names + be32(f, sh); c < f.size() && f[c]; ++c) text.push_back(char(f[c]));
        if (text == name) return be32(f, sh + 20);
    }
    throw std::runtime_error(path + ": no section " + name);
}

}  // namespace target
