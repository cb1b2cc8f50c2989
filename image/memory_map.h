// The loader's memory map: every fixed address and size of the loader, and the rule that lays
// out an image for a given stream. This header is the one home of these numbers: the linker
// script that the image build writes, the start-up code and the loader routines take them from
// here (on the target through the symbols that the linker script defines from them).
#pragma once

#include <stdint.h>

namespace memory_map {

// Where the first-stage boot loader puts the image, and where the kernel is unpacked and entered.
inline constexpr uint32_t kLoadAddress = 0x80060000u;
// Where the image runs after its self-copy; code and texts are linked for this address.
inline constexpr uint32_t kRunAddress = 0x81800000u;
// Every byte of the image lies this much higher at run time than at load time.
inline constexpr uint32_t kRunDistance = kRunAddress - kLoadAddress;  // 0x017A0000
// Start of the cached kernel segment: physical address = address - kKseg0Base.
inline constexpr uint32_t kKseg0Base = 0x80000000u;

// Limits that follow from the map: the self-copy must not overlap its source, and the kernel,
// written upward from the Load address, must end below the running image.
inline constexpr uint32_t kMaxImageLength = kRunDistance;
inline constexpr uint32_t kMaxUnpackedSize = kRunDistance;

inline constexpr uint32_t kStreamAlignment = 4;     // stream offset: end of constant data, aligned
inline constexpr uint32_t kVariablesAlignment = 4;  // Variables area start: Image end, aligned
inline constexpr uint32_t kVariablesWords = 7;
inline constexpr uint32_t kVariablesSize = kVariablesWords * 4;
inline constexpr uint32_t kStackAlignment = 8;  // stack start: Variables area end, aligned
inline constexpr uint32_t kStackSize = 8192;
inline constexpr uint32_t kArgumentSaveArea = 16;  // o32: the callee's save area above sp
inline constexpr uint32_t kCacheLineSize = 32;

// Decoder workspace: 1846 fixed probability cells, then 768 per literal context.
inline constexpr uint32_t kWorkspaceFixedWords = 1846;
inline constexpr uint32_t kWorkspaceWordsPerLiteralContext = 768;

constexpr uint32_t align_up(uint32_t value, uint32_t alignment) {
    return (value + alignment - 1) & ~(alignment - 1);
}

// Length of the Decoder workspace in 32-bit words for literal context bits lc and literal
// position bits lp.
constexpr uint32_t workspace_words(uint32_t lc, uint32_t lp) {
    return kWorkspaceFixedWords + (kWorkspaceWordsPerLiteralContext << (lc + lp));
}

// The addresses of one image, derived from the end of its constant data (an offset from the
// image start) and the length of its stream.
struct Layout {
    uint32_t stream_offset;
    uint32_t image_length;  // L
    uint32_t stream_start;
    uint32_t image_end;
    uint32_t variables_start;
    uint32_t variables_end;
    uint32_t stack_start;
    uint32_t stack_top;
    uint32_t initial_stack_pointer;
    uint32_t workspace_start;

    // Address of variable number `word`, counted from 1 in the order of LoaderVariables.
    constexpr uint32_t variable_address(uint32_t word) const {
        return variables_start + 4 * (word - 1);
    }
    constexpr uint32_t workspace_end(uint32_t lc, uint32_t lp) const {
        return workspace_start + 4 * workspace_words(lc, lp);
    }
};

constexpr Layout layout_image(uint32_t constant_data_end, uint32_t stream_length) {
    Layout l{};
    l.stream_offset = align_up(constant_data_end, kStreamAlignment);
    l.image_length = l.stream_offset + stream_length;
    l.stream_start = kRunAddress + l.stream_offset;
    l.image_end = kRunAddress + l.image_length;
    l.variables_start = align_up(l.image_end, kVariablesAlignment);
    l.variables_end = l.variables_start + kVariablesSize;
    l.stack_start = align_up(l.variables_end, kStackAlignment);
    l.stack_top = l.stack_start + kStackSize;
    l.initial_stack_pointer = l.stack_top - kArgumentSaveArea;
    l.workspace_start = l.stack_top;
    return l;
}

}  // namespace memory_map
