/*
 * Builds a small relocatable ELF file in memory: header, stream bytes, section names, padding,
 * section headers. The ELF header comes first but has to say where the section headers lie, so the
 * offsets are worked out before anything is written. The appends must therefore keep the order in
 * which the offsets were added up.
 */
#include "image/stream_object.h"

#include "image/elf_bytes.h"
#include "image/elf_writer.h"
#include "image/linker_script.h"
#include "image/memory_map.h"

namespace image {

namespace {

constexpr const char* kSectionNames[] = {kStreamSection, ".shstrtab"};

// Section indices, in file order.
enum : uint32_t { kNullIndex, kStreamIndex, kNamesIndex, kSectionCount };

}  // namespace

std::vector<uint8_t> stream_object(const std::vector<uint8_t>& stream, uint32_t e_flags) {
    const std::vector<uint8_t> names = string_table(kSectionNames);
    const uint32_t stream_offset = elf::kHeaderSize;
    const uint32_t names_offset = stream_offset + static_cast<uint32_t>(stream.size());
    // Section headers consist of 32-bit words, hence the multiple of 4: names that end at 101 put
    // the headers at 104.
    const uint32_t headers_offset =
        memory_map::align_up(names_offset + static_cast<uint32_t>(names.size()), 4);

    std::vector<uint8_t> out;
    put_elf_header(out, {elf::kTypeRelocatable, 0, 0, headers_offset, e_flags, 0, kSectionCount,
                         kNamesIndex});
    out.insert(out.end(), stream.begin(), stream.end());
    out.insert(out.end(), names.begin(), names.end());
    out.resize(headers_offset, 0);

    // ELF reserves index 0 for a null section. The calls from here on must follow the order of the
    // index enum, since the ELF header refers to the names by kNamesIndex.
    put_section_header(out, {});
    constexpr uint32_t kStreamName = string_offset(kSectionNames, kStreamSection);
    put_section_header(out, {kStreamName, elf::kSectionProgbits, elf::kFlagAlloc, 0,
                             stream_offset, static_cast<uint32_t>(stream.size()), 0, 0, 1, 0});
    constexpr uint32_t kNamesName = string_offset(kSectionNames, ".shstrtab");
    put_section_header(out, {kNamesName, elf::kSectionStrtab, 0, 0, names_offset,
                             static_cast<uint32_t>(names.size()), 0, 0, 1, 0});
    return out;
}

}  // namespace image
