// read_elf on arbitrary bytes: it either refuses them with one line in the form of its refusals
// or gives sections and segments whose bytes lie in the file. The bytes are a vector of exactly
// the input's length, so AddressSanitizer reports any read beyond them.
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "fuzz_fail.h"
#include "image/build_error.h"
#include "image/elf_bytes.h"
#include "image/elf_reader.h"

namespace {

const std::string kRefusal = "fuzz.elf: not a valid 32-bit big-endian ELF file: ";

bool in_file(uint64_t offset, uint64_t length, size_t size) { return offset + length <= size; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    image::ElfFile f;
    try {
        f = image::read_elf(std::vector<uint8_t>(data, data + size), "fuzz.elf");
    } catch (const image::BuildError& e) {
        const std::string message = e.what();
        if (message.compare(0, kRefusal.size(), kRefusal) != 0 ||
            message.size() == kRefusal.size() || message.find('\n') != std::string::npos)
            fuzz_fail("a refusal out of form:", message);
        return 0;
    }
    if (f.bytes.size() != size) fuzz_fail("the file's bytes were not kept");
    for (const image::ElfSegment& s : f.segments)
        if (s.type != image::elf::kSegmentNull && !in_file(s.offset, s.filesz, size))
            fuzz_fail("a segment lies beyond the end of the file");
    for (const image::ElfSection& s : f.sections) {
        if (s.type == image::elf::kSectionNull || s.type == image::elf::kSectionNobits) continue;
        if (!in_file(s.offset, s.size, size))
            fuzz_fail("a section lies beyond the end of the file");
        if (f.section_bytes(s).size() != s.size) fuzz_fail("section bytes of the wrong length");
    }
    return 0;
}
