/*
 * Links the loader object with a stream and accepts the result only if it agrees with a layout
 * computed separately in C++. link_image writes the script and the stream object to a temporary
 * directory, runs the linker and parses the ELF file from its standard output. check_linked_image
 * then compares sections, symbols, length and bytes with memory_map::layout_image and fills the
 * BuiltImage. Disagreement at any step throws BuildError; an image that is too long is blamed on
 * the kernel, the other mismatches on the loader object.
 */
#include "image/image_build.h"

#include <algorithm>
#include <sstream>

#include "image/build_error.h"
#include "image/elf_bytes.h"
#include "image/host_files.h"
#include "image/linker_script.h"
#include "image/stream_object.h"

namespace image {

namespace {

// The first line of the linker's output that says what went wrong.
std::string linker_complaint(const std::string& output) {
    // A line with "error:" wins even after warnings; without one, the first non-empty line is
    // returned, so the message is never blank.
    std::istringstream lines(output);
    std::string line, first;
    while (std::getline(lines, line)) {
        if (first.empty()) first = line;
        if (line.find("error:") != std::string::npos) return line;
    }
    return first.empty() ? "no message" : first;
}

// A missing symbol ends the build here, so callers can use the value without a check.
uint32_t symbol(const ElfFile& f, const char* name, const std::string& what) {
    const ElfSymbol* s = f.find_symbol(name);
    if (!s) throw BuildError(what + ": the linked loader has no symbol " + name);
    return s->value;
}

}  // namespace

// Returns the refusal as text so that the caller can put a file name before it. The limit is
// 0x017A0000 = 24772608: a length of 24772605 rounds up to exactly that and fits, while 24772609
// rounds to 24772612 and is refused. The arithmetic is 64-bit, so a huge length is not cut down to
// one that seems to fit.
std::string check_image_length(uint64_t length) {
    // The self-copy moves whole words, so the length counts aligned up to a multiple of 4.
    if (((length + 3) & ~uint64_t{3}) <= memory_map::kMaxImageLength) return {};
    return "image of " + std::to_string(length) + " bytes is longer than the " +
           std::to_string(memory_map::kMaxImageLength) + " (" +
           hex(memory_map::kMaxImageLength) +
           ") bytes between the Load and the Run address (the kernel compresses too poorly)";
}

BuiltImage check_linked_image(ElfFile linked, const std::vector<uint8_t>& stream,
                              const std::string& what, const std::string& kernel) {
    using namespace memory_map;
    const ElfSection* text = nullptr;
    for (const ElfSection& s : linked.sections) {
        // Sections that take no memory at run time, such as symbol tables, and empty ones cannot
        // disturb the image and are skipped.
        if (!(s.flags & elf::kFlagAlloc) || s.size == 0) continue;
        if (s.name != ".text")
            throw BuildError(what + ": section " + s.name +
                             " would follow the image (only code and constant data may go into "
                             "the loader; its variables live at fixed addresses)");
        text = &s;
    }
    // A section of another type, such as NOBITS, would have no bytes in the file to use as the
    // image.
    if (!text || text->type != elf::kSectionProgbits)
        throw BuildError(what + ": the linked loader has no .text section");
    if (text->addr != kRunAddress)
        throw BuildError(what + ": .text is linked at " + hex(text->addr) + ", not at " +
                         hex(kRunAddress));
    // Both the symbol and the ELF entry must equal the Run address, so that execution begins at
    // the image's first byte.
    const uint32_t startup = symbol(linked, linked::kStartup, what);
    if (startup != kRunAddress || linked.entry != kRunAddress)
        throw BuildError(what + ": startup is at " + hex(startup) + ", not first in the image");

    // Symbols are run-time addresses; subtracting the Run address gives image offsets, for example
    // 0x81801235 becomes 0x1235.
    const uint32_t code_end = symbol(linked, linked::kCodeEnd, what) - kRunAddress;
    const uint32_t constant_data_end =
        symbol(linked, linked::kConstantDataEnd, what) - kRunAddress;
    // Tested before the layout comparison, so that an oversized kernel is reported as such and not
    // as a symbol mismatch.
    const std::string too_long = check_image_length(text->size);
    if (!too_long.empty()) throw BuildError(kernel + ": " + too_long);
    // With constant data ending at 0x1235 and a stream of 1001 bytes, the stream offset is 0x1238
    // and the length 5665 (0x1621). The image ends at 0x81801621, the variables span 0x81801624 to
    // 0x81801640, the stack reaches 0x81803640, where the workspace starts, and the initial stack
    // pointer is 0x81803630.
    const Layout layout = layout_image(constant_data_end, static_cast<uint32_t>(stream.size()));

    const struct {
        const char* name;
        uint32_t expected;
    } expected[] = {
        {linked::kLoadAddress, kLoadAddress},
        {linked::kRunAddress, kRunAddress},
        {linked::kStreamStart, layout.stream_start},
        {linked::kImageEnd, layout.image_end},
        {linked::kVariablesStart, layout.variables_start},
        {linked::kVariablesEnd, layout.variables_end},
        {linked::kStackStart, layout.stack_start},
        {linked::kStackTop, layout.stack_top},
        {linked::kInitialStackPointer, layout.initial_stack_pointer},
        {linked::kWorkspaceStart, layout.workspace_start},
    };
    // The linker evaluates the script's ALIGN expressions while layout_image does the same sums in
    // C++; a change to only one of the two stops here.
    for (const auto& e : expected) {
        const uint32_t value = symbol(linked, e.name, what);
        if (value != e.expected)
            throw BuildError(what + ": the link put " + e.name + " at " + hex(value) +
                             ", the layout rule at " + hex(e.expected));
    }
    // The symbols can all match while further bytes follow the image end symbol; the section's
    // size shows them.
    if (text->size != layout.image_length)
        throw BuildError(what + ": the linked image is " + std::to_string(text->size) +
                         " bytes, the layout rule gives " + std::to_string(layout.image_length));

    // `text` points into linked.sections, so the bytes are taken first and `linked` is moved into
    // the result only after the last check. The comparison of the stream reads stream.size() bytes
    // from its offset, which the length check above has matched to the section's size.
    BuiltImage built{linked.section_bytes(*text), layout, code_end, constant_data_end, {}};
    if (!std::equal(stream.begin(), stream.end(), built.image.begin() + layout.stream_offset))
        throw BuildError(what + ": the stream is not the tail of the linked image");
    // The alignment gap is at most 3 bytes, for example 0x1235 to 0x1238; if there is no gap the
    // range is empty and passes.
    if (!std::all_of(built.image.begin() + constant_data_end,
                     built.image.begin() + layout.stream_offset, [](uint8_t b) { return b == 0; }))
        throw BuildError(what + ": the bytes before the stream are not zero");
    built.linked = std::move(linked);
    return built;
}

BuiltImage link_image(const LinkTools& tools, const std::vector<uint8_t>& stream,
                      const std::string& kernel) {
    const std::string& object = tools.loader_object;

    const ElfFile loader = read_elf(read_file(object), object);
    // Checked before anything is written or run, so a wrong input file is named directly.
    if (loader.type != elf::kTypeRelocatable || loader.machine != elf::kMachineMips)
        throw BuildError(object + ": not a relocatable MIPS object");

    TemporaryDirectory temp;
    const std::string script = temp.file("loader.ld");
    const std::string stream_file = temp.file("stream.o");
    const std::string text = linker_script();
    write_file(script, std::vector<uint8_t>(text.begin(), text.end()));
    // The stream object is given the loader's own ELF flags, since a linker compares the flags of
    // the MIPS objects it joins.
    write_file(stream_file, stream_object(stream, loader.flags));

    // The linked file comes back through the linker's standard output, its messages through its
    // standard error: the directory holds only the two files named here.
    const ProgramResult linked = run_program({tools.linker, "-T", script, "--gc-sections",
                                              "--no-undefined", "-o", "-", object, stream_file});
    // Tested before the status, which is just -1 for a linker that a signal ended.
    if (!linked.exited)
        throw BuildError(tools.linker + ": ended by signal " + std::to_string(linked.signal));
    if (linked.status != 0)
        throw BuildError(object + ": linking failed: " + linker_complaint(linked.err));
    return check_linked_image(
        read_elf(std::vector<uint8_t>(linked.out.begin(), linked.out.end()), "the linked loader"),
        stream, object, kernel);
}

}  // namespace image
