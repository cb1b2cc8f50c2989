// A whole boot of a loader image on the emulated board, for the tiers and benchmarks that boot
// a kernel of their own: the image at the Load address as a first stage puts it, run up to the
// kernel's entry.
#pragma once

#include <stdint.h>

#include <vector>

#include "machine.h"

namespace target {

inline constexpr uint32_t kLoadAddress = 0x80060000u;
inline constexpr uint32_t kRunAddress = 0x81800000u;

// Offset of the stream's header in `image`: the one multiple of 4 where the 64-bit
// little-endian unpacked size 5 bytes on is `kernel_size`. Throws if there is not exactly one.
uint32_t stream_offset(const std::vector<uint8_t>& image, uint64_t kernel_size);

// Loads `image` at the Load address, watches the cache, SYNC, EHB and MTC0 instructions of its
// code (the bytes before the stream) at the Load and at the Run address, and runs it with
// `first` until the kernel is entered at the Load address (after the first block run at the Run
// address, the mark), or it halts, or `timeout_seconds` pass.
Boot boot_image(Machine& m, const std::vector<uint8_t>& image, uint64_t kernel_size,
                const FirstStage& first, double timeout_seconds);

}  // namespace target
