// The one writer of ELF headers, section headers and string tables for the 32-bit big-endian
// MIPS files that the image build makes: the stream object for the link and the wrapper.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace image {

// The fields of an ELF header that differ between files; the rest is fixed: class, data and
// version of a 32-bit big-endian System V file for MIPS, and the sizes of its headers.
struct ElfHeaderFields {
    uint32_t type;
    uint32_t entry;
    uint32_t phoff;
    uint32_t shoff;
    uint32_t flags;
    uint32_t phnum;  // e_phentsize is that of a program header if there are any, else 0
    uint32_t shnum;
    uint32_t shstrndx;
};

void put_elf_header(std::vector<uint8_t>& out, const ElfHeaderFields& header);

struct SectionHeader {
    uint32_t name, type, flags, addr, offset, size, link, info, addralign, entsize;
};

void put_section_header(std::vector<uint8_t>& out, const SectionHeader& section);

// A string table holds a 0 byte, then each of its names with a terminating 0 byte, in order.
constexpr uint32_t name_length(const char* name) {
    uint32_t length = 0;
    while (name[length] != 0) ++length;
    return length;
}

constexpr bool same_name(const char* a, const char* b) {
    while (*a != 0 && *a == *b) ++a, ++b;
    return *a == *b;
}

template <size_t N>
constexpr uint32_t string_table_size(const char* const (&names)[N]) {
    uint32_t size = 1;
    for (const char* name : names) size += name_length(name) + 1;
    return size;
}

// The offset of `name` in the string table of `names`. For a name that is not in the table there
// is no offset: used where a constant is needed, a misspelt name does not compile.
template <size_t N>
constexpr uint32_t string_offset(const char* const (&names)[N], const char* name) {
    uint32_t offset = 1;
    for (const char* entry : names) {
        if (same_name(entry, name)) return offset;
        offset += name_length(entry) + 1;
    }
    throw "not in the string table";
}

template <size_t N>
std::vector<uint8_t> string_table(const char* const (&names)[N]) {
    std::vector<uint8_t> table{0};
    for (const char* name : names) table.insert(table.end(), name, name + name_length(name) + 1);
    return table;
}

}  // namespace image
