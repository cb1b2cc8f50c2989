// A small reader for 32-bit big-endian ELF files: the header, program headers, section headers
// and the symbol table. The image build reads the linked loader with it, and the loader object to
// learn its flags.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace image {

struct ElfSegment {
    uint32_t type, offset, vaddr, paddr, filesz, memsz, flags, align;
};

struct ElfSection {
    std::string name;
    uint32_t type, flags, addr, offset, size, link, info, addralign, entsize;
};

struct ElfSymbol {
    std::string name;
    uint32_t value, size;
    uint8_t info, other;
    uint16_t shndx;
};

struct ElfFile {
    uint32_t type = 0, machine = 0, version = 0, entry = 0, flags = 0;
    std::vector<ElfSegment> segments;
    std::vector<ElfSection> sections;
    std::vector<ElfSymbol> symbols;  // from .symtab, in table order
    std::vector<uint8_t> bytes;      // the whole file

    const ElfSection* find_section(const std::string& name) const;
    const ElfSymbol* find_symbol(const std::string& name) const;
    std::vector<uint8_t> section_bytes(const ElfSection& section) const;
};

// Parses `bytes`; throws BuildError naming `what` (a file name) if they are not a well-formed
// 32-bit big-endian ELF file. In a file it accepts, the bytes of every section (but SHT_NULL and
// SHT_NOBITS ones), segment (but PT_NULL ones) and string table lie inside the file.
ElfFile read_elf(std::vector<uint8_t> bytes, const std::string& what);

}  // namespace image
