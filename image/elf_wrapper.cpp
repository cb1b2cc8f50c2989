#include "image/elf_wrapper.h"

#include <string>

#include "image/elf_bytes.h"
#include "image/memory_map.h"

namespace image {

namespace {

// Names in the order they appear in their tables; the offsets follow from the lengths.
const char* const kSymbolNames[] = {"startup", "_binary_loader_bin_size",
                                    "_binary_loader_bin_start", "_binary_loader_bin_end"};
const char* const kSectionNames[] = {".symtab", ".strtab", ".shstrtab", ".text"};

std::vector<uint8_t> string_table(const char* const* names, int count,
                                  std::vector<uint32_t>& offsets) {
    std::vector<uint8_t> table{0};
    for (int i = 0; i < count; ++i) {
        offsets.push_back(static_cast<uint32_t>(table.size()));
        for (const char* c = names[i]; *c; ++c) table.push_back(static_cast<uint8_t>(*c));
        table.push_back(0);
    }
    return table;
}

void put_symbol(std::vector<uint8_t>& out, uint32_t name, uint32_t value, uint8_t info,
                uint16_t shndx) {
    put_be32(out, name);
    put_be32(out, value);
    put_be32(out, 0);  // st_size
    out.push_back(info);
    out.push_back(0);  // st_other
    put_be16(out, shndx);
}

void put_section(std::vector<uint8_t>& out, uint32_t name, uint32_t type, uint32_t flags,
                 uint32_t addr, uint32_t offset, uint32_t size, uint32_t link, uint32_t info,
                 uint32_t addralign, uint32_t entsize) {
    for (uint32_t v : {name, type, flags, addr, offset, size, link, info, addralign, entsize})
        put_be32(out, v);
}

constexpr uint8_t kSymbolLocalSection = 0x03;
constexpr uint8_t kSymbolGlobalNoType = 0x10;
constexpr uint16_t kTextIndex = 1;
constexpr uint32_t kSegmentReadExecute = 5;

}  // namespace

WrapperLayout wrapper_layout(uint32_t image_length) {
    WrapperLayout w{};
    w.symtab_offset = memory_map::align_up(kWrapperImageOffset + image_length, 4);
    w.strtab_offset = w.symtab_offset + kWrapperSymtabSize;
    w.shstrtab_offset = w.strtab_offset + kWrapperStrtabSize;
    w.section_headers_offset = w.shstrtab_offset + kWrapperShstrtabSize + kWrapperTablesPadding;
    w.file_size = w.section_headers_offset + kWrapperSectionCount * elf::kSectionHeaderSize;
    return w;
}

std::vector<uint8_t> wrap_image(const std::vector<uint8_t>& image) {
    const uint32_t length = static_cast<uint32_t>(image.size());
    const uint32_t load = memory_map::kLoadAddress;
    const WrapperLayout w = wrapper_layout(length);

    std::vector<uint32_t> sym, sec;
    const std::vector<uint8_t> strtab = string_table(kSymbolNames, 4, sym);
    const std::vector<uint8_t> shstrtab = string_table(kSectionNames, 4, sec);

    std::vector<uint8_t> out;
    out.reserve(w.file_size);

    // ELF header.
    put_ident(out);  // EI_VERSION 1, EI_OSABI 0 (System V), EI_ABIVERSION 0
    put_be16(out, elf::kTypeExecutable);
    put_be16(out, elf::kMachineMips);
    put_be32(out, 1);  // e_version
    put_be32(out, load);  // e_entry: startup, the image's first byte
    put_be32(out, elf::kHeaderSize);  // e_phoff
    put_be32(out, w.section_headers_offset);
    put_be32(out, 0);  // e_flags
    put_be16(out, elf::kHeaderSize);
    put_be16(out, elf::kProgramHeaderSize);
    put_be16(out, 1);  // e_phnum
    put_be16(out, elf::kSectionHeaderSize);
    put_be16(out, kWrapperSectionCount);
    put_be16(out, 4);  // e_shstrndx

    // The one program header: the whole image, nothing to clear.
    put_be32(out, elf::kSegmentLoad);
    put_be32(out, kWrapperImageOffset);
    put_be32(out, load);  // p_vaddr
    put_be32(out, load);  // p_paddr: the same kseg0 address
    put_be32(out, length);  // p_filesz
    put_be32(out, length);  // p_memsz
    put_be32(out, kSegmentReadExecute);
    put_be32(out, kWrapperImageOffset);  // p_align

    out.resize(kWrapperImageOffset, 0);
    out.insert(out.end(), image.begin(), image.end());
    out.resize(w.symtab_offset, 0);

    put_symbol(out, 0, 0, 0, 0);
    put_symbol(out, 0, load, kSymbolLocalSection, kTextIndex);
    put_symbol(out, sym[0], load, kSymbolGlobalNoType, kTextIndex);
    put_symbol(out, sym[1], length, kSymbolGlobalNoType, elf::kSectionAbsolute);
    put_symbol(out, sym[2], load, kSymbolGlobalNoType, kTextIndex);
    put_symbol(out, sym[3], load + length, kSymbolGlobalNoType, kTextIndex);
    out.insert(out.end(), strtab.begin(), strtab.end());
    out.insert(out.end(), shstrtab.begin(), shstrtab.end());
    out.resize(w.section_headers_offset, 0);

    put_section(out, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    put_section(out, sec[3], elf::kSectionProgbits, elf::kFlagAlloc | elf::kFlagExecute, load,
                kWrapperImageOffset, length, 0, 0, 1, 0);
    put_section(out, sec[0], elf::kSectionSymtab, 0, 0, w.symtab_offset, kWrapperSymtabSize, 3,
                2, 4, elf::kSymbolSize);
    put_section(out, sec[1], elf::kSectionStrtab, 0, 0, w.strtab_offset, kWrapperStrtabSize, 0,
                0, 1, 0);
    put_section(out, sec[2], elf::kSectionStrtab, 0, 0, w.shstrtab_offset, kWrapperShstrtabSize,
                0, 0, 1, 0);
    return out;
}

}  // namespace image
