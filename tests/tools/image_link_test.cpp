// The link of a loader object with a stream: the linked addresses follow the layout rule, as
// the symbols and the code itself show, and nothing but code, constant data and the stream goes
// into the image.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "image/build_error.h"
#include "image/elf_bytes.h"
#include "image/image_build.h"
#include "image/memory_map.h"
#include "image/stream_writer.h"
#include "support/mips_code.h"

namespace {

using image::BuiltImage;

std::vector<uint8_t> pseudo_stream(size_t length) {
    std::vector<uint8_t> s(length);
    uint32_t x = 0xC0FFEEu;
    for (uint8_t& b : s) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    return s;
}

uint32_t word(const std::vector<uint8_t>& image, uint32_t offset) {
    return image::get_be32(&image[offset]);
}

// The address that `lui rt, hi` at `offset` and `addiu rt, rt, lo` after it put together.
uint32_t lui_addiu(const std::vector<uint8_t>& image, uint32_t offset) {
    const uint32_t lui = word(image, offset), addiu = word(image, offset + 4);
    EXPECT_EQ(lui >> 26, 0x0Fu) << "lui at " << offset;
    EXPECT_EQ(addiu >> 26, 0x09u) << "addiu at " << offset;
    return (lui << 16) + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(addiu)));
}

uint32_t symbol(const BuiltImage& b, const char* name) {
    const image::ElfSymbol* s = b.linked.find_symbol(name);
    EXPECT_NE(s, nullptr) << name;
    return s ? s->value : 0;
}

// What every linked image must show, whatever the loader object.
void expect_layout(const BuiltImage& b, const std::vector<uint8_t>& stream) {
    const memory_map::Layout l =
        memory_map::layout_image(symbol(b, "_constant_data_end") - memory_map::kRunAddress,
                                 static_cast<uint32_t>(stream.size()));
    EXPECT_EQ(b.linked.entry, memory_map::kRunAddress);
    EXPECT_EQ(symbol(b, "startup"), memory_map::kRunAddress);
    EXPECT_EQ(symbol(b, "_stream_start"), l.stream_start);
    EXPECT_EQ(symbol(b, "_image_end"), l.image_end);
    EXPECT_EQ(symbol(b, "_variables_start"), l.variables_start);
    EXPECT_EQ(symbol(b, "_variables_end"), l.variables_end);
    EXPECT_EQ(symbol(b, "_stack_start"), l.stack_start);
    EXPECT_EQ(symbol(b, "_stack_top"), l.stack_top);
    EXPECT_EQ(symbol(b, "_initial_stack_pointer"), l.initial_stack_pointer);
    EXPECT_EQ(symbol(b, "_workspace_start"), l.workspace_start);
    EXPECT_EQ(b.layout.image_length, l.image_length);

    // One loadable segment, exactly the image: nothing follows the stream.
    int loads = 0;
    for (const image::ElfSegment& s : b.linked.segments) {
        if (s.type != 1) continue;
        ++loads;
        EXPECT_EQ(s.vaddr, memory_map::kRunAddress);
        EXPECT_EQ(s.filesz, l.image_length);
        EXPECT_EQ(s.memsz, l.image_length);
    }
    EXPECT_EQ(loads, 1);
    for (const char* gone : {".got", ".MIPS.abiflags", ".reginfo", ".pdr", ".data", ".bss"})
        EXPECT_EQ(b.linked.find_section(gone), nullptr) << gone;

    ASSERT_EQ(b.image.size(), l.image_length);
    EXPECT_TRUE(std::equal(stream.begin(), stream.end(), b.image.begin() + l.stream_offset));
    EXPECT_TRUE(std::all_of(b.image.begin() + b.constant_data_end,
                            b.image.begin() + l.stream_offset, [](uint8_t c) { return c == 0; }));
    EXPECT_LE(b.code_end, b.constant_data_end);
}

TEST(ImageLink, FixtureAddressesFollowTheRule) {
    // Stream lengths that give every image length modulo 4 and both Variables area cases.
    for (size_t length = 100; length < 108; ++length) {
        SCOPED_TRACE(length);
        const std::vector<uint8_t> stream = pseudo_stream(length);
        const BuiltImage b = image::link_image({LOADER_LINKER, FIXTURE_OBJECT}, stream, "k.bin");
        expect_layout(b, stream);
        // The fixture's code: 16 instructions of startup, 4 more, then the 9-byte text, so the
        // stream starts at 0x5C, 4 above a multiple of 8.
        EXPECT_EQ(b.code_end, 0x50u);
        EXPECT_EQ(b.constant_data_end, 0x59u);
        EXPECT_EQ(b.layout.stream_offset, 0x5Cu);
        const memory_map::Layout& l = b.layout;
        EXPECT_EQ(lui_addiu(b.image, 0x00), l.stream_start);
        EXPECT_EQ(lui_addiu(b.image, 0x08), l.image_end);
        EXPECT_EQ(lui_addiu(b.image, 0x10), l.variables_start);
        EXPECT_EQ(lui_addiu(b.image, 0x18), l.variables_end);
        EXPECT_EQ(lui_addiu(b.image, 0x20), l.stack_top);
        EXPECT_EQ(lui_addiu(b.image, 0x28), l.initial_stack_pointer);
        EXPECT_EQ(lui_addiu(b.image, 0x30), l.workspace_start);
        EXPECT_EQ(lui_addiu(b.image, 0x40), memory_map::kRunAddress + 0x50);  // the text
        EXPECT_EQ(std::string(b.image.begin() + 0x50, b.image.begin() + 0x59),
                  std::string("fixture\n", 9));
        EXPECT_EQ(l.variables_start, memory_map::align_up(l.image_end, 4));
        EXPECT_EQ(l.stack_start, memory_map::align_up(l.variables_end, 8));
    }
}

TEST(ImageLink, RefusesWritableData) {
    try {
        image::link_image({LOADER_LINKER, FIXTURE_DATA_OBJECT}, pseudo_stream(64), "k.bin");
        FAIL() << "an object with .data was linked";
    } catch (const image::BuildError& e) {
        const std::string m = e.what();
        EXPECT_NE(m.find(FIXTURE_DATA_OBJECT), std::string::npos) << m;
        EXPECT_NE(m.find("section .data would follow the image"), std::string::npos) << m;
    }
}

TEST(ImageLink, RefusesAMissingObjectAndAFailedLink) {
    const struct {
        image::LinkTools tools;
        const char* message;
    } table[] = {
        {{LOADER_LINKER, "/nonexistent/loader.o"}, "/nonexistent/loader.o: No such file"},
        {{LOADER_LINKER, MKLOADER}, "not a valid 32-bit big-endian ELF file"},
        {{"/nonexistent/ld.lld", FIXTURE_OBJECT}, "/nonexistent/ld.lld: cannot run"},
        {{LOADER_LINKER, FIXTURE_UNDEFINED_OBJECT}, "linking failed: "},
    };
    for (const auto& row : table) {
        try {
            image::link_image(row.tools, pseudo_stream(64), "k.bin");
            ADD_FAILURE() << "linked: " << row.message;
        } catch (const image::BuildError& e) {
            EXPECT_NE(std::string(e.what()).find(row.message), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << e.what();
        }
    }
}

// The limit counts the whole image: the loader's code and constant data ahead of the stream
// (0x5C bytes of the fixture), then the stream. An image of exactly the limit links; a longer
// one is refused naming the kernel and the image's length, whether or not the stream alone fits.
TEST(ImageLink, ImageLengthLimit) {
    const uint32_t limit = memory_map::kMaxImageLength, offset = 0x5C;
    const BuiltImage fits = image::link_image({LOADER_LINKER, FIXTURE_OBJECT},
                                              std::vector<uint8_t>(limit - offset), "k.bin");
    EXPECT_EQ(fits.layout.stream_offset, offset);
    EXPECT_EQ(fits.layout.image_length, limit);
    EXPECT_EQ(fits.image.size(), limit);

    for (uint32_t stream_length : {limit - offset + 1, limit + 1}) {
        SCOPED_TRACE(stream_length);
        try {
            image::link_image({LOADER_LINKER, FIXTURE_OBJECT},
                              std::vector<uint8_t>(stream_length), "k.bin");
            ADD_FAILURE() << "linked";
        } catch (const image::BuildError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "k.bin: image of " + std::to_string(offset + stream_length) +
                          " bytes is longer than the 24772608 (0x017A0000) bytes between the "
                          "Load and the Run address (the kernel compresses too poorly)");
        }
    }
    EXPECT_EQ(image::check_image_length(limit), "");
    EXPECT_EQ(image::check_image_length(limit - 3), "");
    EXPECT_NE(image::check_image_length(limit + 1), "");
}

// The real loader, linked with a real stream: its symbols follow the rule, and its code builds
// the addresses of the stream, the Image end, the variables, the stack and the workspace.
TEST(ImageLink, RealLoaderAddressesFollowTheRule) {
    std::vector<uint8_t> kernel(200000);
    for (size_t i = 0; i < kernel.size(); ++i) kernel[i] = static_cast<uint8_t>(i * 7 / 13);
    const std::vector<uint8_t> stream = image::write_stream(kernel, {});
    const BuiltImage b = image::link_image({LOADER_LINKER, REAL_LOADER_OBJECT}, stream, "k.bin");
    expect_layout(b, stream);
    const memory_map::Layout& l = b.layout;
    const std::set<uint32_t> used = addresses_in_code(b.image, b.code_end);
    EXPECT_TRUE(used.count(l.stream_start)) << std::hex << l.stream_start;
    EXPECT_TRUE(used.count(l.image_end)) << std::hex << l.image_end;
    EXPECT_TRUE(used.count(l.initial_stack_pointer) || used.count(l.stack_top));
    EXPECT_TRUE(used.count(l.workspace_start) || used.count(l.workspace_start + 3208))
        << std::hex << l.workspace_start;
    bool variables = false;
    for (uint32_t w = 1; w <= memory_map::kVariablesWords; ++w)
        variables = variables || used.count(l.variable_address(w));
    EXPECT_TRUE(variables) << std::hex << l.variables_start;
}

}  // namespace
