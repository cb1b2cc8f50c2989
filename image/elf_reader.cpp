/*
 * Turns the bytes of a 32-bit big-endian ELF file into vectors of segments, sections and symbols,
 * and looks them up by name. The parse goes from the file header to the program headers, the
 * section headers and then the symbols, and each table's extent is checked before its fields are
 * read. A failed check throws BuildError through Reader::fail, so a caller gets a complete ElfFile
 * or none. The file's bytes move into the result last, and section_bytes later cuts its ranges
 * from them.
 */
#include "image/elf_reader.h"

#include "image/build_error.h"
#include "image/elf_bytes.h"

namespace image {

namespace {

// Holds references only, so the byte vector and the name must outlive it and the vector must not
// be moved while it is in use.
class Reader {
public:
    Reader(const std::vector<uint8_t>& bytes, const std::string& what) : b_(bytes), what_(what) {}

    // The sum is taken in 64 bits: offset 0xFFFFFFF0 with length 0x20 gives 0x100000010 and is
    // refused, where 32 bits would wrap to 0x10 and pass.
    void need(uint64_t offset, uint64_t length, const char* part) const {
        if (offset + length > b_.size())
            fail(std::string(part) + " lies beyond the end of the file");
    }
    // The three field readers check nothing themselves; a call to need() must have covered the
    // offset first.
    uint32_t u8(uint64_t offset) const { return b_[offset]; }
    uint32_t u16(uint64_t offset) const { return get_be16(&b_[offset]); }
    uint32_t u32(uint64_t offset) const { return get_be32(&b_[offset]); }

    // A NUL-terminated name at `offset` inside the string table section `table`, which may be of
    // any type, but must lie in the file.
    std::string name(const ElfSection& table, uint32_t offset) const {
        // Checked here because read_elf skips the range check for SHT_NOBITS and SHT_NULL
        // sections, and a header may name one of those as its string table.
        need(table.offset, table.size, "a string table");
        if (offset >= table.size) fail("a name lies outside its string table");
        std::string s;
        for (uint64_t i = uint64_t{table.offset} + offset; i < uint64_t{table.offset} + table.size;
             ++i) {
            if (b_[i] == 0) return s;
            s.push_back(static_cast<char>(b_[i]));
        }
        fail("a name in a string table is not terminated");
    }

    [[noreturn]] void fail(const std::string& reason) const {
        throw BuildError(what_ + ": not a valid 32-bit big-endian ELF file: " + reason);
    }

private:
    const std::vector<uint8_t>& b_;
    const std::string& what_;
};

}  // namespace

// Section names need not be unique; the first match in table order wins. The pointer is into
// `sections` and is valid only while that vector is unchanged.
const ElfSection* ElfFile::find_section(const std::string& name) const {
    for (const ElfSection& s : sections)
        if (s.name == name) return &s;
    return nullptr;
}

const ElfSymbol* ElfFile::find_symbol(const std::string& name) const {
    for (const ElfSymbol& s : symbols)
        if (s.name == name) return &s;
    return nullptr;
}

std::vector<uint8_t> ElfFile::section_bytes(const ElfSection& section) const {
    if (section.type == elf::kSectionNull) return {};  // an inactive header
    // Such a section takes no room in the file, so its offset is not used and its contents are
    // zeros.
    if (section.type == elf::kSectionNobits) return std::vector<uint8_t>(section.size, 0);
    return std::vector<uint8_t>(bytes.begin() + section.offset,
                                bytes.begin() + section.offset + section.size);
}

ElfFile read_elf(std::vector<uint8_t> bytes, const std::string& what) {
    Reader r(bytes, what);
    // These 52 bytes cover every fixed header field read below, the last being the two bytes at
    // offset 50.
    r.need(0, elf::kHeaderSize, "the ELF header");
    if (!(bytes[0] == 0x7F && bytes[1] == 'E' && bytes[2] == 'L' && bytes[3] == 'F'))
        r.fail("no ELF magic");
    if (bytes[4] != elf::kClass32) r.fail("not a 32-bit file");
    if (bytes[5] != elf::kDataBigEndian) r.fail("not big-endian");

    ElfFile f;
    f.type = r.u16(16);
    f.machine = r.u16(18);
    f.version = r.u32(20);
    f.entry = r.u32(24);
    const uint32_t phoff = r.u32(28), shoff = r.u32(32);
    f.flags = r.u32(36);
    const uint32_t phentsize = r.u16(42), phnum = r.u16(44);
    const uint32_t shentsize = r.u16(46), shnum = r.u16(48), shstrndx = r.u16(50);

    if (phnum != 0) {
        if (phentsize != elf::kProgramHeaderSize) r.fail("unexpected program header size");
        r.need(phoff, uint64_t{phnum} * phentsize, "the program header table");
        for (uint32_t i = 0; i < phnum; ++i) {
            const uint64_t p = phoff + uint64_t{i} * phentsize;
            const ElfSegment s{r.u32(p),      r.u32(p + 4),  r.u32(p + 8),  r.u32(p + 12),
                               r.u32(p + 16), r.u32(p + 20), r.u32(p + 24), r.u32(p + 28)};
            if (s.type != elf::kSegmentNull) r.need(s.offset, s.filesz, "a segment");
            f.segments.push_back(s);
        }
    }

    // The name table can stand at any index, so the name offsets are kept until all the headers
    // are read and resolved in a second pass.
    std::vector<uint32_t> name_offsets;
    if (shnum != 0) {
        if (shentsize != elf::kSectionHeaderSize) r.fail("unexpected section header size");
        r.need(shoff, uint64_t{shnum} * shentsize, "the section header table");
        for (uint32_t i = 0; i < shnum; ++i) {
            const uint64_t p = shoff + uint64_t{i} * shentsize;
            ElfSection s{{},           r.u32(p + 4),  r.u32(p + 8),  r.u32(p + 12),
                         r.u32(p + 16), r.u32(p + 20), r.u32(p + 24), r.u32(p + 28),
                         r.u32(p + 32), r.u32(p + 36)};
            if (s.type != elf::kSectionNobits && s.type != elf::kSectionNull)
                r.need(s.offset, s.size, "a section");
            name_offsets.push_back(r.u32(p));
            f.sections.push_back(s);
        }
        if (shstrndx >= shnum) r.fail("no section name table");
        const ElfSection names = f.sections[shstrndx];
        // The null section's name is resolved too, so the name table needs at least one terminated
        // string, even if it is empty.
        for (uint32_t i = 0; i < shnum; ++i) f.sections[i].name = r.name(names, name_offsets[i]);
    }

    for (const ElfSection& s : f.sections) {
        if (s.type != elf::kSectionSymtab) continue;
        if (s.entsize != elf::kSymbolSize) r.fail("unexpected symbol size");
        if (s.link >= f.sections.size()) r.fail("symbol table without a string table");
        const ElfSection strings = f.sections[s.link];
        // The division rounds down: a table of 40 bytes gives two symbols, and the last 8 bytes
        // are ignored.
        for (uint32_t i = 0; i < s.size / elf::kSymbolSize; ++i) {
            const uint64_t p = s.offset + uint64_t{i} * elf::kSymbolSize;
            f.symbols.push_back({r.name(strings, r.u32(p)), r.u32(p + 4), r.u32(p + 8),
                                 static_cast<uint8_t>(r.u8(p + 12)),
                                 static_cast<uint8_t>(r.u8(p + 13)),
                                 static_cast<uint16_t>(r.u16(p + 14))});
        }
        // Only the first symbol table is read.
        break;
    }
    // Must stay after the last use of `r`, which refers to this vector.
    f.bytes = std::move(bytes);
    return f;
}

}  // namespace image
