#include "image/stream_object.h"

#include <string>

#include "image/elf_bytes.h"
#include "image/linker_script.h"
#include "image/memory_map.h"

namespace image {

std::vector<uint8_t> stream_object(const std::vector<uint8_t>& stream, uint32_t e_flags) {
    std::vector<uint8_t> names{0};
    auto add_name = [&](const std::string& name) {
        const uint32_t offset = static_cast<uint32_t>(names.size());
        names.insert(names.end(), name.begin(), name.end());
        names.push_back(0);
        return offset;
    };
    const uint32_t stream_name = add_name(kStreamSection);
    const uint32_t names_name = add_name(".shstrtab");

    const uint32_t stream_offset = elf::kHeaderSize;
    const uint32_t names_offset = stream_offset + static_cast<uint32_t>(stream.size());
    const uint32_t headers_offset =
        memory_map::align_up(names_offset + static_cast<uint32_t>(names.size()), 4);

    std::vector<uint8_t> out;
    put_ident(out);
    put_be16(out, elf::kTypeRelocatable);
    put_be16(out, elf::kMachineMips);
    put_be32(out, 1);
    put_be32(out, 0);  // e_entry
    put_be32(out, 0);  // e_phoff
    put_be32(out, headers_offset);
    put_be32(out, e_flags);
    put_be16(out, elf::kHeaderSize);
    put_be16(out, 0);
    put_be16(out, 0);
    put_be16(out, elf::kSectionHeaderSize);
    put_be16(out, 3);  // null, stream, names
    put_be16(out, 2);

    out.insert(out.end(), stream.begin(), stream.end());
    out.insert(out.end(), names.begin(), names.end());
    out.resize(headers_offset, 0);
    auto section = [&](uint32_t name, uint32_t type, uint32_t flags, uint32_t offset,
                       uint32_t size, uint32_t align) {
        for (uint32_t v : {name, type, flags, 0u, offset, size, 0u, 0u, align, 0u})
            put_be32(out, v);
    };
    section(0, 0, 0, 0, 0, 0);
    section(stream_name, elf::kSectionProgbits, elf::kFlagAlloc, stream_offset,
            static_cast<uint32_t>(stream.size()), 1);
    section(names_name, elf::kSectionStrtab, 0, names_offset,
            static_cast<uint32_t>(names.size()), 1);
    return out;
}

}  // namespace image
