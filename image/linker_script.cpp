/*
 * Composes the linker script as text from the constants of memory_map and the symbol names in
 * `linked`. It places a single output section at the Run address and then defines the regions
 * above it purely as symbols, each computed from the one before, so their order matters. The same
 * rule exists in memory_map::layout_image, and a change to one needs the same change in the other.
 */
#include "image/linker_script.h"

#include "image/build_error.h"
#include "image/memory_map.h"

namespace image {

std::string linker_script() {
    using namespace memory_map;
    namespace s = linked;
    const std::string stream = kStreamSection;
    std::string t;
    t += "/* Loader image: written by mkloader from the memory map. */\n";
    t += "ENTRY(startup)\n";
    t += std::string(s::kLoadAddress) + " = " + hex(kLoadAddress) + ";\n";
    t += std::string(s::kRunAddress) + " = " + hex(kRunAddress) + ";\n";
    t += "SECTIONS\n{\n";
    t += "  . = " + hex(kRunAddress) + ";\n";
    // One output section: code, constant data and stream, gaps filled with zero bytes.
    t += "  .text : {\n";
    // Must stay the first input, or startup would not lie at the Run address. KEEP shields it from
    // --gc-sections.
    t += "    KEEP(*(.startup))\n";
    t += "    *(.text .text.*)\n";
    t += "    " + std::string(s::kCodeEnd) + " = .;\n";
    t += "    *(.rodata .rodata.*)\n";
    t += "    " + std::string(s::kConstantDataEnd) + " = .;\n";
    // Advances the location counter to the stream's alignment: 0x81801235 becomes 0x81801238, and
    // the fill value after the closing brace makes the three skipped bytes zero.
    t += "    . = ALIGN(" + std::to_string(kStreamAlignment) + ");\n";
    t += "    " + std::string(s::kStreamStart) + " = .;\n";
    // KEEP is needed because code reaches the stream through symbols of this script, which do not
    // mark its input section as used.
    t += "    KEEP(*(" + stream + "))\n";
    t += "    " + std::string(s::kImageEnd) + " = .;\n";
    t += "  } =0\n";
    // From here on there are only assignments, so these regions add no bytes to the image.
    t += "  " + std::string(s::kVariablesStart) + " = ALIGN(" + s::kImageEnd + ", " +
         std::to_string(kVariablesAlignment) + ");\n";
    t += "  " + std::string(s::kVariablesEnd) + " = " + s::kVariablesStart + " + " +
         std::to_string(kVariablesSize) + ";\n";
    t += "  " + std::string(s::kStackStart) + " = ALIGN(" + s::kVariablesEnd + ", " +
         std::to_string(kStackAlignment) + ");\n";
    t += "  " + std::string(s::kStackTop) + " = " + s::kStackStart + " + " +
         std::to_string(kStackSize) + ";\n";
    t += "  " + std::string(s::kInitialStackPointer) + " = " + s::kStackTop + " - " +
         std::to_string(kArgumentSaveArea) + ";\n";
    t += "  " + std::string(s::kWorkspaceStart) + " = " + s::kStackTop + ";\n";
    // What the compiler and linker add for MIPS but the image must not carry.
    t += "  /DISCARD/ : {\n";
    // Left unplaced, such sections would get output sections of their own, and an allocated one
    // would break the rule that .text stands alone.
    t += "    *(.got) *(.got.*) *(.MIPS.abiflags) *(.MIPS.options) *(.reginfo) *(.pdr)\n";
    t += "    *(.comment) *(.note .note.*) *(.gnu.attributes) *(.eh_frame .eh_frame_hdr)\n";
    t += "    *(.mdebug.*) *(.llvm_addrsig)\n";
    t += "  }\n";
    t += "}\n";
    return t;
}

}  // namespace image
