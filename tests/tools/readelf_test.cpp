// The image that the build made for a test kernel (with add_loader_image, the path users take),
// read by real ELF readers: header, segment, sections and symbols as tabled.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "image/memory_map.h"
#include "image/stream_writer.h"
#include "image/host_files.h"
#include "support/mips_code.h"

namespace {

// Checks the built loader image from outside, with the raw image as the reference. The first test
// has two readelf programs describe the ELF and looks for expected rows in their output; squeeze
// first turns each run of spaces and tabs into one space, so the column padding of either reader
// does not matter. The second test compresses the kernel again to find where the stream starts in
// the raw image, then looks in the code ahead of it for the addresses that memory_map gives.
std::string squeeze(const std::string& text) {
    return std::regex_replace(text, std::regex("[ \\t]+"), " ");
}

// Lower case, zero-padded and without "0x". digits is a minimum, so a longer value is not cut:
// hex(0x1a2b, 6) gives "001a2b".
std::string hex(uint32_t value, int digits) {
    char t[16];
    snprintf(t, sizeof t, "%0*x", digits, value);
    return t;
}

TEST(BuiltImage, ReadByRealElfReaders) {
    const std::vector<uint8_t> raw = image::read_file(BUILT_IMAGE_RAW);
    const std::vector<uint8_t> elf = image::read_file(BUILT_IMAGE_ELF);
    ASSERT_FALSE(raw.empty());
    const uint32_t L = static_cast<uint32_t>(raw.size());
    // File offset of the symbol table: the image's end rounded up to 4. With L = 0x1235 the end is
    // 0x2235 and S is 0x2238.
    const uint32_t S = (0x1000 + L + 3) & ~3u;
    // 96 bytes of symbols, 81 and 33 of names and 2 of padding make 212; five section headers of
    // 40 bytes make the other 200.
    ASSERT_EQ(elf.size(), S + 412);
    EXPECT_TRUE(std::equal(raw.begin(), raw.end(), elf.begin() + 0x1000));

    for (const char* reader : {READELF, LLVM_READELF}) {
        SCOPED_TRACE(reader);
        const image::ProgramResult r =
            image::run_program({reader, "-h", "-l", "-S", "-s", "-W", BUILT_IMAGE_ELF});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const std::string out = squeeze(r.out);
        // Written with single spaces to match squeezed text. In the .symtab row, 3 is the index of
        // .strtab and 2 that of the first global symbol.
        const std::vector<std::string> expected = {
            "Class: ELF32",
            "Data: 2's complement, big endian",
            "OS/ABI: UNIX - System V",
            "Type: EXEC (Executable file)",
            "Machine: MIPS R3000",
            "Entry point address: 0x80060000",
            "Start of program headers: 52 (bytes into file)",
            "Start of section headers: " + std::to_string(S + 212) + " (bytes into file)",
            "Flags: 0x0",
            "Size of this header: 52 (bytes)",
            "Size of program headers: 32 (bytes)",
            "Number of program headers: 1",
            "Size of section headers: 40 (bytes)",
            "Number of section headers: 5",
            "Section header string table index: 4",
            // Segment (sizes with at least 5 digits, as both readers print them) and sections.
            "LOAD 0x001000 0x80060000 0x80060000 0x" + hex(L, 5) + " 0x" + hex(L, 5) +
                " R E 0x1000",
            ".text PROGBITS 80060000 001000 " + hex(L, 6) + " 00 AX 0 0 1",
            ".symtab SYMTAB 00000000 " + hex(S, 6) + " 000060 10 3 2 4",
            ".strtab STRTAB 00000000 " + hex(S + 96, 6) + " 000051 00 0 0 1",
            ".shstrtab STRTAB 00000000 " + hex(S + 177, 6) + " 000021 00 0 0 1",
            // Symbols.
            "1: 80060000 0 SECTION LOCAL DEFAULT 1",
            "2: 80060000 0 NOTYPE GLOBAL DEFAULT 1 startup",
            "3: " + hex(L, 8) + " 0 NOTYPE GLOBAL DEFAULT ABS _binary_loader_bin_size",
            "4: 80060000 0 NOTYPE GLOBAL DEFAULT 1 _binary_loader_bin_start",
            "5: " + hex(0x80060000 + L, 8) + " 0 NOTYPE GLOBAL DEFAULT 1 _binary_loader_bin_end",
        };
        for (const std::string& line : expected)
            EXPECT_NE(out.find(line), std::string::npos) << "missing: " << line << "\n" << out;
    }
}

// The built image ends with the stream of its kernel at a multiple of 4, and its code holds
// the addresses that the layout rule gives for that stream.
TEST(BuiltImage, CodeHoldsTheAddressesOfTheRule) {
    const std::vector<uint8_t> raw = image::read_file(BUILT_IMAGE_RAW);
    // Default settings, so this holds only while the build makes the image with the defaults too.
    const std::vector<uint8_t> stream =
        image::write_stream(image::read_file(BUILT_IMAGE_KERNEL), {});
    ASSERT_GT(raw.size(), stream.size());
    // The stream is the last thing in the image, so the difference in length is its offset; the
    // check above keeps the subtraction from wrapping.
    const uint32_t offset = static_cast<uint32_t>(raw.size() - stream.size());
    EXPECT_EQ(offset % 4, 0u);
    EXPECT_TRUE(std::equal(stream.begin(), stream.end(), raw.begin() + offset));

    const memory_map::Layout l = memory_map::layout_image(offset, stream.size());
    const std::set<uint32_t> used = addresses_in_code(raw, offset);
    for (uint32_t address : {l.stream_start, l.image_end, l.variables_start, l.variables_end,
                             l.stack_top, l.workspace_start})
        EXPECT_TRUE(used.count(address)) << std::hex << address;
}

}  // namespace
