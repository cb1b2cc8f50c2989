/*
 * Appends ELF headers and section headers field by field, in the order and widths of the 32-bit
 * format, to the end of a growing file.
 */
#include "image/elf_writer.h"

#include "image/elf_bytes.h"

namespace image {

void put_elf_header(std::vector<uint8_t>& out, const ElfHeaderFields& h) {
    // e_ident: EI_VERSION 1, EI_OSABI 0 (System V), EI_ABIVERSION 0.
    const uint8_t ident[16] = {0x7F, 'E', 'L', 'F', elf::kClass32, elf::kDataBigEndian, 1};
    out.insert(out.end(), ident, ident + sizeof ident);
    put_be16(out, h.type);
    put_be16(out, elf::kMachineMips);
    put_be32(out, 1);  // e_version
    put_be32(out, h.entry);
    put_be32(out, h.phoff);
    put_be32(out, h.shoff);
    put_be32(out, h.flags);
    // From here on fields are 16 bits wide, so larger counts would lose their upper half. The
    // whole header comes to 52 bytes.
    put_be16(out, elf::kHeaderSize);
    put_be16(out, h.phnum != 0 ? elf::kProgramHeaderSize : 0);
    put_be16(out, h.phnum);
    put_be16(out, elf::kSectionHeaderSize);
    put_be16(out, h.shnum);
    put_be16(out, h.shstrndx);
}

void put_section_header(std::vector<uint8_t>& out, const SectionHeader& s) {
    // The list order is the file order: ten words, 40 bytes.
    for (uint32_t v : {s.name, s.type, s.flags, s.addr, s.offset, s.size, s.link, s.info,
                       s.addralign, s.entsize})
        put_be32(out, v);
}

}  // namespace image
