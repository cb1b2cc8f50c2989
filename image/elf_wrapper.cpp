/*
 * Builds the wrapper file front to back in one byte vector, with every offset worked out
 * beforehand. The name lists at the top fix the sizes of the string tables at compile time;
 * wrapper_layout adds them to the image's length, and wrap_image writes headers, image, symbols,
 * strings and section headers to match. The headers at the front already state offsets of parts
 * written later, so a change to what is written must be matched in the layout constants.
 */
#include "image/elf_wrapper.h"

#include <iterator>

#include "image/elf_bytes.h"
#include "image/elf_writer.h"
#include "image/linker_script.h"
#include "image/memory_map.h"

namespace image {

namespace {

// Names in the order they appear in their tables; sizes and offsets follow from them.
constexpr const char* kSymbolNames[] = {linked::kStartup, "_binary_loader_bin_size",
                                        "_binary_loader_bin_start", "_binary_loader_bin_end"};
// This order differs from that of the section indices below, so a name is located by string_offset
// and not by its section's index. The offsets come out as 1, 9, 17 and 27, and the table as 33
// bytes.
constexpr const char* kSectionNames[] = {".symtab", ".strtab", ".shstrtab", ".text"};

// Section indices, in file order.
enum : uint16_t { kNullSection, kTextSection, kSymtabSection, kStrtabSection, kShstrtabSection,
                  // Takes the value after the last index, so a new section belongs before it, with
                  // its header at the same position in wrap_image.
                  kSectionCount };

// The symbols: the null symbol and .text's section symbol, the locals (sh_info of .symtab is
// the index of the first global), then a global for each name of kSymbolNames.
constexpr uint32_t kLocalSymbolCount = 2;
// 2 locals and 4 globals make 6 symbols, 96 bytes at 16 each.
constexpr uint32_t kSymbolCount = kLocalSymbolCount + std::size(kSymbolNames);

constexpr uint32_t kSymtabSize = kSymbolCount * elf::kSymbolSize;
constexpr uint32_t kStrtabSize = string_table_size(kSymbolNames);
constexpr uint32_t kShstrtabSize = string_table_size(kSectionNames);
constexpr uint32_t kTablesSize = kSymtabSize + kStrtabSize + kShstrtabSize;
// Zero bytes after the string tables that bring the section headers back to a multiple of 4; the
// symbol table already starts on one.
constexpr uint32_t kTablesPadding = memory_map::align_up(kTablesSize, 4) - kTablesSize;

// Only the fields that vary: put_symbol writes the size and the other byte as 0.
struct Symbol {
    uint32_t name, value;
    uint8_t info;
    uint16_t shndx;
};

// Appends exactly 16 bytes in the order of a 32-bit ELF symbol; kSymtabSize counts on that length.
void put_symbol(std::vector<uint8_t>& out, const Symbol& s) {
    put_be32(out, s.name);
    put_be32(out, s.value);
    put_be32(out, 0);  // st_size
    out.push_back(s.info);
    out.push_back(0);  // st_other
    put_be16(out, s.shndx);
}

// The high four bits are the binding and the low four the type: 0x03 is local and section, 0x10 is
// global without a type.
constexpr uint8_t kSymbolLocalSection = 0x03;
constexpr uint8_t kSymbolGlobalNoType = 0x10;
// Read is 4 and execute is 1; the segment is not marked writable.
constexpr uint32_t kSegmentReadExecute = 5;

}  // namespace

WrapperLayout wrapper_layout(uint32_t image_length) {
    WrapperLayout w{};
    // For an image of 5 bytes the end is 0x1005, so the symbols start at 0x1008, the section
    // headers at 0x10DC, and the file ends at 0x11A4.
    w.symtab_offset = memory_map::align_up(kWrapperImageOffset + image_length, 4);
    w.strtab_offset = w.symtab_offset + kSymtabSize;
    w.shstrtab_offset = w.strtab_offset + kStrtabSize;
    w.section_headers_offset = w.shstrtab_offset + kShstrtabSize + kTablesPadding;
    w.file_size = w.section_headers_offset + kSectionCount * elf::kSectionHeaderSize;
    return w;
}

std::vector<uint8_t> wrap_image(const std::vector<uint8_t>& image) {
    const uint32_t length = static_cast<uint32_t>(image.size());
    const uint32_t load = memory_map::kLoadAddress;
    const WrapperLayout w = wrapper_layout(length);

    std::vector<uint8_t> out;
    out.reserve(w.file_size);

    // e_entry: startup, the image's first byte.
    put_elf_header(out, {elf::kTypeExecutable, load, elf::kHeaderSize, w.section_headers_offset,
                         0, 1, kSectionCount, kShstrtabSection});

    // The one program header: the whole image, nothing to clear.
    put_be32(out, elf::kSegmentLoad);
    put_be32(out, kWrapperImageOffset);
    put_be32(out, load);  // p_vaddr
    put_be32(out, load);  // p_paddr: the same kseg0 address
    put_be32(out, length);  // p_filesz
    put_be32(out, length);  // p_memsz
    put_be32(out, kSegmentReadExecute);
    // The file offset is a multiple of this alignment, so ELF's rule that offset and address agree
    // modulo p_align asks the same of the load address.
    put_be32(out, kWrapperImageOffset);  // p_align

    // The two headers take 52 + 32 = 84 bytes; zeros fill the rest up to the image.
    out.resize(kWrapperImageOffset, 0);
    out.insert(out.end(), image.begin(), image.end());
    out.resize(w.symtab_offset, 0);

    // The locals must stay first, as the .symtab header gives their count as the index of the
    // first global. The size symbol is absolute because its value is a length, which must not move
    // with a section; the end symbol is one past the last image byte.
    const Symbol symbols[] = {
        {0, 0, 0, kNullSection},
        {0, load, kSymbolLocalSection, kTextSection},
        {string_offset(kSymbolNames, linked::kStartup), load, kSymbolGlobalNoType, kTextSection},
        {string_offset(kSymbolNames, "_binary_loader_bin_size"), length, kSymbolGlobalNoType,
         elf::kSectionAbsolute},
        {string_offset(kSymbolNames, "_binary_loader_bin_start"), load, kSymbolGlobalNoType,
         kTextSection},
        {string_offset(kSymbolNames, "_binary_loader_bin_end"), load + length,
         kSymbolGlobalNoType, kTextSection},
    };
    static_assert(std::size(symbols) == kSymbolCount, "one symbol for each name, and the locals");
    for (const Symbol& s : symbols) put_symbol(out, s);
    // Built from the same lists as the offsets stored in symbols and headers, so both follow a
    // reordering of the names.
    const std::vector<uint8_t> strtab = string_table(kSymbolNames);
    const std::vector<uint8_t> shstrtab = string_table(kSectionNames);
    out.insert(out.end(), strtab.begin(), strtab.end());
    out.insert(out.end(), shstrtab.begin(), shstrtab.end());
    out.resize(w.section_headers_offset, 0);

    constexpr uint32_t kTextName = string_offset(kSectionNames, ".text");
    constexpr uint32_t kSymtabName = string_offset(kSectionNames, ".symtab");
    constexpr uint32_t kStrtabName = string_offset(kSectionNames, ".strtab");
    constexpr uint32_t kShstrtabName = string_offset(kSectionNames, ".shstrtab");
    // In the order of the section indices, since links and e_shstrndx refer to headers by
    // position. ELF reserves index 0 for an all-zero header.
    const SectionHeader sections[] = {
        {},
        {kTextName, elf::kSectionProgbits, elf::kFlagAlloc | elf::kFlagExecute, load,
         kWrapperImageOffset, length, 0, 0, 1, 0},
        {kSymtabName, elf::kSectionSymtab, 0, 0, w.symtab_offset, kSymtabSize, kStrtabSection,
         kLocalSymbolCount, 4, elf::kSymbolSize},
        {kStrtabName, elf::kSectionStrtab, 0, 0, w.strtab_offset, kStrtabSize, 0, 0, 1, 0},
        {kShstrtabName, elf::kSectionStrtab, 0, 0, w.shstrtab_offset, kShstrtabSize, 0, 0, 1, 0},
    };
    static_assert(std::size(sections) == kSectionCount, "a header for each section");
    for (const SectionHeader& s : sections) put_section_header(out, s);
    // The five headers add 200 bytes, which brings the length to w.file_size.
    return out;
}

}  // namespace image
