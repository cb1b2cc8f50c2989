// The seam between the loader and the machine it runs on. Everything above platform/ calls only
// these operations; platform/mips/ provides them on the target (volatile MMIO, inline asm, the
// symbols of the linker script) and platform/host/ provides recording fakes for unit tests.
// Each of the two folders has its own platform_impl.h, included at the end of this header: the
// build puts platform/mips or platform/host on the include path.
#pragma once

#include <stdint.h>

namespace platform {

// UART: one 32-bit read of the line status register, one 32-bit write of the transmit holding
// register, at the board profile's base and register spacing.
uint32_t uart_read_line_status();
void uart_write_transmit(uint32_t value);

// Cache line operations by address (MIPS32 CACHE 0x15 and 0x10).
void data_cache_writeback_invalidate(uint32_t address);
void instruction_cache_invalidate(uint32_t address);

// Transfer control to `entry` with a0 to a3 holding the four words; never comes back.
[[noreturn]] void jump_to_kernel(uint32_t entry, uint32_t a0, uint32_t a1, uint32_t a2,
                                 uint32_t a3);
// An endless empty loop.
[[noreturn]] void halt();

// A target address as this machine reaches it: the address itself on the target, the fake's
// model of RAM on the host.
template <typename T>
T* at(uint32_t address);

// Addresses fixed when the image was linked (see image/memory_map.h for their rule).
uint32_t linked_stream_start();
uint32_t linked_image_end();
uint32_t linked_variables_start();
uint32_t linked_workspace_start();

}  // namespace platform

#include "platform_impl.h"
