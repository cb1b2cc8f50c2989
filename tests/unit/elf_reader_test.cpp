// read_elf over damaged copies of a wrapper file: each damage is refused with the line that names
// the file and the fault, and no byte outside the file is read (AddressSanitizer in
// build-sanitize).
#include "image/elf_reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "image/build_error.h"
#include "image/elf_bytes.h"
#include "image/elf_wrapper.h"

namespace {

using namespace std::string_literals;
using Bytes = std::vector<uint8_t>;

// The wrapper's sections, in table order, and the words of a section header.
enum Section { kNull, kText, kSymtab, kStrtab, kShstrtab };
enum Field { kName, kType, kFlags, kAddr, kOffset, kSize, kLink, kInfo, kAlign, kEntsize };

constexpr uint32_t kFarOut = 0xFFFFFF00;

const Bytes& good_file() {
    static const Bytes file = image::wrap_image(Bytes(64, 0xA5));
    return file;
}

void put16(Bytes& f, size_t at, uint32_t value) {
    f[at] = static_cast<uint8_t>(value >> 8);
    f[at + 1] = static_cast<uint8_t>(value);
}

void put32(Bytes& f, size_t at, uint32_t value) {
    put16(f, at, value >> 16);
    put16(f, at + 2, value);
}

void set_section(Bytes& f, Section section, Field field, uint32_t value) {
    put32(f, image::get_be32(&f[32]) + image::elf::kSectionHeaderSize * section + 4 * field,
          value);
}

// The one segment's header: p_offset and p_filesz.
constexpr size_t kSegmentOffset = image::elf::kHeaderSize + 4;
constexpr size_t kSegmentFileSize = image::elf::kHeaderSize + 16;

struct Damage {
    const char* name;
    std::function<void(Bytes&)> damage;
    const char* fault;  // after "some.elf: not a valid 32-bit big-endian ELF file: "
};

class DamagedElf : public testing::TestWithParam<Damage> {};

TEST_P(DamagedElf, IsRefusedWithItsFault) {
    Bytes file = good_file();
    GetParam().damage(file);
    try {
        image::read_elf(file, "some.elf");
        ADD_FAILURE() << "accepted";
    } catch (const image::BuildError& e) {
        EXPECT_EQ(e.what(),
                  "some.elf: not a valid 32-bit big-endian ELF file: "s + GetParam().fault);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedElf,
    testing::Values(
        Damage{"HeaderCut", [](Bytes& f) { f.resize(40); },
               "the ELF header lies beyond the end of the file"},
        Damage{"NoMagic", [](Bytes& f) { f[1] = 'X'; }, "no ELF magic"},
        Damage{"Not32Bit", [](Bytes& f) { f[4] = 2; }, "not a 32-bit file"},
        Damage{"LittleEndian", [](Bytes& f) { f[5] = 1; }, "not big-endian"},
        Damage{"ProgramHeaderSize", [](Bytes& f) { put16(f, 42, 56); },
               "unexpected program header size"},
        Damage{"ProgramHeadersBeyondTheEnd", [](Bytes& f) { put32(f, 28, kFarOut); },
               "the program header table lies beyond the end of the file"},
        Damage{"SegmentBeyondTheEnd",
               [](Bytes& f) { put32(f, kSegmentOffset, static_cast<uint32_t>(f.size()) - 10); },
               "a segment lies beyond the end of the file"},
        Damage{"SegmentSizeWrapsIn32Bits",
               [](Bytes& f) { put32(f, kSegmentFileSize, 0xFFFFFFFF - 0x1000 + 1); },
               "a segment lies beyond the end of the file"},
        Damage{"SectionHeaderSize", [](Bytes& f) { put16(f, 46, 44); },
               "unexpected section header size"},
        Damage{"SectionHeadersCut", [](Bytes& f) { f.resize(f.size() - 10); },
               "the section header table lies beyond the end of the file"},
        Damage{"SectionHeadersBeyondTheEnd", [](Bytes& f) { put32(f, 32, kFarOut); },
               "the section header table lies beyond the end of the file"},
        Damage{"SectionBeyondTheEnd",
               [](Bytes& f) { set_section(f, kText, kOffset, static_cast<uint32_t>(f.size())); },
               "a section lies beyond the end of the file"},
        Damage{"SectionSizeWrapsIn32Bits",
               [](Bytes& f) { set_section(f, kText, kSize, 0xFFFFFFFF - 0x1000 + 1); },
               "a section lies beyond the end of the file"},
        Damage{"NoSectionNameTable", [](Bytes& f) { put16(f, 50, 5); }, "no section name table"},
        Damage{"NameTableNullAndBeyondTheEnd",
               [](Bytes& f) {
                   set_section(f, kShstrtab, kType, 0);
                   set_section(f, kShstrtab, kOffset, kFarOut);
               },
               "a string table lies beyond the end of the file"},
        Damage{"NameTableNobitsAndBeyondTheEnd",
               [](Bytes& f) {
                   set_section(f, kShstrtab, kType, image::elf::kSectionNobits);
                   set_section(f, kShstrtab, kOffset, kFarOut);
               },
               "a string table lies beyond the end of the file"},
        Damage{"SymbolNamesNullAndBeyondTheEnd",
               [](Bytes& f) {
                   set_section(f, kStrtab, kType, 0);
                   set_section(f, kStrtab, kOffset, kFarOut);
               },
               "a string table lies beyond the end of the file"},
        Damage{"NameOutsideItsTable", [](Bytes& f) { set_section(f, kText, kName, 0x7F00001B); },
               "a name lies outside its string table"},
        Damage{"NameNotTerminated", [](Bytes& f) { set_section(f, kShstrtab, kSize, 32); },
               "a name in a string table is not terminated"},
        Damage{"SymbolSize", [](Bytes& f) { set_section(f, kSymtab, kEntsize, 12); },
               "unexpected symbol size"},
        Damage{"SymbolTableWithoutStrings", [](Bytes& f) { set_section(f, kSymtab, kLink, 5); },
               "symbol table without a string table"}),
    [](const testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

// An inactive (SHT_NULL) section header may hold anything: it has no bytes to check or read.
TEST(ElfReader, ANullSectionHasNoBytes) {
    Bytes file = good_file();
    set_section(file, kNull, kOffset, kFarOut);
    set_section(file, kNull, kSize, 0x100);
    const image::ElfFile f = image::read_elf(file, "some.elf");
    ASSERT_EQ(f.sections.size(), 5u);
    EXPECT_EQ(f.sections[kText].name, ".text");
    EXPECT_TRUE(f.section_bytes(f.sections[kNull]).empty());
}

}  // namespace
