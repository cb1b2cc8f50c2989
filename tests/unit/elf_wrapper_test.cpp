#include "image/elf_wrapper.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/elf_reader.h"

namespace {

// Each byte is widened to 32 bits before the shift; a plain uint8_t would promote to int, and a
// top byte of 0x80 or more would reach its sign bit. Nothing checks bounds, so at + 3 must lie
// inside the vector.
uint32_t be32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}
uint32_t be16(const std::vector<uint8_t>& b, size_t at) { return uint32_t{b[at]} << 8 | b[at + 1]; }

// A xorshift generator with a fixed seed gives the same bytes for the same length, which lets a
// test call this twice and compare the results.
std::vector<uint8_t> synthetic_image(uint32_t length) {
    std::vector<uint8_t> image(length);
    uint32_t x = 0x12345678;
    for (uint8_t& b : image) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        b = static_cast<uint8_t>(x | 1);  // no zero bytes, so padding is told apart
    }
    return image;
}

// Covers the half-open range from `from` up to but not including `to`; an empty range counts as
// zero.
bool all_zero(const std::vector<uint8_t>& b, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i)
        if (b[i] != 0) return false;
    return true;
}

// The wrapper of the reference image (L = 0x6132FE), byte for byte as tabled.
TEST(ElfWrapper, ReferenceImageLayout) {
    const uint32_t L = 0x6132FE;
    const std::vector<uint8_t> image = synthetic_image(L);
    const std::vector<uint8_t> f = image::wrap_image(image);
    // A wrong size ends the test here, because the reads below index f unchecked. The number is S
    // + 412 with S = 0x614300.
    ASSERT_EQ(f.size(), 6374556u);

    const uint8_t ident[16] = {0x7F, 0x45, 0x4C, 0x46, 1, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(f.begin(), f.begin() + 16), std::vector<uint8_t>(ident, ident + 16));
    EXPECT_EQ(be16(f, 16), 2u);           // ET_EXEC
    EXPECT_EQ(be16(f, 18), 8u);           // EM_MIPS
    EXPECT_EQ(be32(f, 20), 1u);
    EXPECT_EQ(be32(f, 24), 0x80060000u);  // e_entry
    EXPECT_EQ(be32(f, 28), 52u);
    EXPECT_EQ(be32(f, 32), 0x6143D4u);    // e_shoff
    EXPECT_EQ(be32(f, 36), 0u);           // e_flags
    EXPECT_EQ(be16(f, 40), 52u);
    EXPECT_EQ(be16(f, 42), 32u);
    EXPECT_EQ(be16(f, 44), 1u);
    EXPECT_EQ(be16(f, 46), 40u);
    EXPECT_EQ(be16(f, 48), 5u);
    EXPECT_EQ(be16(f, 50), 4u);

    // One loadable segment at file offset 0x1000. File and memory sizes are both L, so the segment
    // has no zero-filled tail, and flags 5 mean read and execute.
    const uint32_t phdr[8] = {1, 0x1000, 0x80060000, 0x80060000, L, L, 5, 0x1000};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(be32(f, 52 + 4 * i), phdr[i]) << "phdr word " << i;
    // The 52-byte ELF header and the single 32-byte program header end at 84.
    EXPECT_TRUE(all_zero(f, 84, 0x1000));
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + 0x1000, f.begin() + 0x1000 + L), image);
    EXPECT_TRUE(all_zero(f, 0x1000 + L, 0x614300));  // 2 bytes up to S

    // The image ends at 0x1000 + 0x6132FE = 0x6142FE; rounding up to a multiple of 4 gives S.
    const uint32_t S = 0x614300;
    // Names are offsets into the string table below: 1, then 1 + 8 = 9, 9 + 24 = 33 and 33 + 25 =
    // 58, each step being a name plus its NUL. The symbol at 9 holds the length L itself and is
    // absolute (0xFFF1), while the last one is an address, 0x80060000 + L = 0x806732FE.
    const struct {
        uint32_t name, value, size;
        uint8_t info, other;
        uint16_t shndx;
    } symbols[6] = {{0, 0, 0, 0, 0, 0},
                    {0, 0x80060000, 0, 0x03, 0, 1},
                    {1, 0x80060000, 0, 0x10, 0, 1},
                    {9, 0x006132FE, 0, 0x10, 0, 0xFFF1},
                    {33, 0x80060000, 0, 0x10, 0, 1},
                    {58, 0x806732FE, 0, 0x10, 0, 1}};
    for (int i = 0; i < 6; ++i) {
        const size_t at = S + 16 * i;
        EXPECT_EQ(be32(f, at), symbols[i].name) << "symbol " << i;
        EXPECT_EQ(be32(f, at + 4), symbols[i].value) << "symbol " << i;
        EXPECT_EQ(be32(f, at + 8), symbols[i].size) << "symbol " << i;
        EXPECT_EQ(f[at + 12], symbols[i].info) << "symbol " << i;
        EXPECT_EQ(f[at + 13], symbols[i].other) << "symbol " << i;
        EXPECT_EQ(be16(f, at + 14), symbols[i].shndx) << "symbol " << i;
    }
    // The length is passed explicitly because the text starts with a NUL and holds more of them;
    // without it the string would come out empty.
    const std::string strtab("\0startup\0_binary_loader_bin_size\0_binary_loader_bin_start\0"
                             "_binary_loader_bin_end\0",
                             81);
    EXPECT_EQ(std::string(f.begin() + S + 96, f.begin() + S + 177), strtab);
    const std::string shstrtab("\0.symtab\0.strtab\0.shstrtab\0.text\0", 33);
    EXPECT_EQ(std::string(f.begin() + S + 177, f.begin() + S + 210), shstrtab);
    // Symbols and both string tables take 96 + 81 + 33 = 210 bytes; two more put the section
    // headers on a multiple of 4.
    EXPECT_TRUE(all_zero(f, S + 210, S + 212));

    // In the .symtab row, 3 is the index of the section with its names and 2 is the index of the
    // first global symbol. Adding a section or a local symbol therefore changes these words too.
    const uint32_t sections[5][10] = {
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {27, 1, 6, 0x80060000, 0x1000, L, 0, 0, 1, 0},
        {1, 2, 0, 0, S, 96, 3, 2, 4, 16},
        {9, 3, 0, 0, S + 96, 81, 0, 0, 1, 0},
        {17, 3, 0, 0, S + 177, 33, 0, 0, 1, 0},
    };
    for (int i = 0; i < 5; ++i)
        for (int w = 0; w < 10; ++w)
            EXPECT_EQ(be32(f, 0x6143D4 + 40 * i + 4 * w), sections[i][w])
                << "section " << i << " word " << w;
}

// The 412 bytes are 212 for symbols, strings and padding plus 5 * 40 for section headers. For
// length 1 the image ends at 0x1001, .symtab starts at 0x1004 and the headers at 0x1004 + 0xD4 =
// 0x10D8.
TEST(ElfWrapper, LayoutByImageLength) {
    // A length that is a multiple of 4 leaves no bytes between the image and .symtab; every
    // wrapper ends at S + 412.
    const struct {
        uint32_t length, symtab, shoff, size;
    } table[] = {{0x6132FE, 0x614300, 0x6143D4, 6374556},
                 {0x6132FC, 0x6142FC, 0x6143D0, 0x6142FC + 412},
                 {0x6132FD, 0x614300, 0x6143D4, 6374556},
                 {0x6132FF, 0x614300, 0x6143D4, 6374556},
                 {1, 0x1004, 0x10D8, 0x1004 + 412}};
    for (const auto& row : table) {
        const image::WrapperLayout w = image::wrapper_layout(row.length);
        EXPECT_EQ(w.symtab_offset, row.symtab) << row.length;
        EXPECT_EQ(w.section_headers_offset, row.shoff) << row.length;
        EXPECT_EQ(w.file_size, row.size) << row.length;
    }
    const std::vector<uint8_t> f = image::wrap_image(synthetic_image(0x100));
    EXPECT_EQ(f.size(), 0x1100u + 412);
    EXPECT_EQ(f[0x1100 - 1], synthetic_image(0x100).back());  // image right up to .symtab
}

TEST(ElfReader, ReadsTheWrapperBack) {
    // 0x2345 is not a multiple of 4, so the comparison of .text with the image also shows that the
    // padding is not counted as section content.
    const std::vector<uint8_t> image = synthetic_image(0x2345);
    const image::ElfFile f = image::read_elf(image::wrap_image(image), "wrapper");
    EXPECT_EQ(f.entry, 0x80060000u);
    ASSERT_EQ(f.segments.size(), 1u);
    EXPECT_EQ(f.segments[0].filesz, 0x2345u);
    ASSERT_EQ(f.sections.size(), 5u);
    const image::ElfSection* text = f.find_section(".text");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(f.section_bytes(*text), image);
    ASSERT_EQ(f.symbols.size(), 6u);
    EXPECT_EQ(f.find_symbol("_binary_loader_bin_end")->value, 0x80060000u + 0x2345);
    EXPECT_EQ(f.find_symbol("_binary_loader_bin_size")->shndx, 0xFFF1);
}

}  // namespace
