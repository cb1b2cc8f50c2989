/*
 * The cache line size and the two cache operations that the loader uses: data Hit Writeback
 * Invalidate and instruction Hit Invalidate, the `op` field of MIPS32's CACHE instruction.
 * Included by startup.S and by the C++ side of the platform, so plain macros.
 */
#pragma once

#define CACHE_LINE_SIZE             32
#define CACHE_HIT_WRITEBACK_INV_D   0x15
#define CACHE_HIT_INVALIDATE_I      0x10

#ifdef __cplusplus
#include "image/memory_map.h"
static_assert(CACHE_LINE_SIZE == memory_map::kCacheLineSize,
              "the cache operations work on the memory map's line size");
#endif
