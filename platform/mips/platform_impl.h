// The target side of the seam: big-endian MIPS32r2, kernel mode.
#pragma once

#include <stdint.h>

#include "board.h"
#include "cache_ops.h"

// Defined by the image's linker script.
extern "C" {
// The linker script gives these symbols an address, and that address is the value wanted. Declared
// as arrays, their names yield it without a load from memory.
extern const uint8_t _stream_start[];
extern const uint8_t _image_end[];
extern uint8_t _variables_start[];
extern uint8_t _workspace_start[];
}

namespace platform {

#define PLATFORM_INLINE __attribute__((always_inline)) inline

PLATFORM_INLINE uint32_t uart_read_line_status() {
    // volatile makes each call a real load, so a loop that polls the status sees it change.
    return *reinterpret_cast<volatile uint32_t*>(board::kUartLineStatus);
}

PLATFORM_INLINE void uart_write_transmit(uint32_t value) {
    *reinterpret_cast<volatile uint32_t*>(board::kUartTransmitHolding) = value;
}

PLATFORM_INLINE void data_cache_writeback_invalidate(uint32_t address) {
    // The operation is encoded in the instruction itself, hence the "i" constraint. The "memory"
    // clobber keeps the compiler from moving stores to the line past the cache operation.
    asm volatile("cache %1, 0(%0)" : : "r"(address), "i"(CACHE_HIT_WRITEBACK_INV_D) : "memory");
}

PLATFORM_INLINE void instruction_cache_invalidate(uint32_t address) {
    asm volatile("cache %1, 0(%0)" : : "r"(address), "i"(CACHE_HIT_INVALIDATE_I) : "memory");
}

[[noreturn]] PLATFORM_INLINE void jump_to_kernel(uint32_t entry, uint32_t a0, uint32_t a1,
                                                 uint32_t a2, uint32_t a3) {
    // Pins the four words to the argument registers a0 to a3 ($4 to $7). The pinning counts only
    // because the asm below names them as inputs.
    register uint32_t r4 asm("$4") = a0;
    register uint32_t r5 asm("$5") = a1;
    register uint32_t r6 asm("$6") = a2;
    register uint32_t r7 asm("$7") = a3;
    // "memory" makes the compiler complete earlier stores, such as the unpacked kernel, which it
    // might otherwise drop as never read.
    asm volatile("jr %0" : : "r"(entry), "r"(r4), "r"(r5), "r"(r6), "r"(r7) : "memory");
    __builtin_unreachable();
}

[[noreturn]] PLATFORM_INLINE void halt() {
    // The empty asm keeps the compiler from deleting a loop without side effects.
    for (;;) asm volatile("");
}

template <typename T>
PLATFORM_INLINE T* at(uint32_t address) {
    // A plain cast without any check, unlike the host's lookup.
    return reinterpret_cast<T*>(address);
}

PLATFORM_INLINE uint32_t linked_stream_start() {
    return reinterpret_cast<uint32_t>(_stream_start);
}
PLATFORM_INLINE uint32_t linked_image_end() { return reinterpret_cast<uint32_t>(_image_end); }
PLATFORM_INLINE uint32_t linked_variables_start() {
    return reinterpret_cast<uint32_t>(_variables_start);
}
PLATFORM_INLINE uint32_t linked_workspace_start() {
    return reinterpret_cast<uint32_t>(_workspace_start);
}

#undef PLATFORM_INLINE

}  // namespace platform
