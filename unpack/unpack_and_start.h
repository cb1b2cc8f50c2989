// The loader's main routine: banner, stream header, decoding of the kernel into the load area,
// cache write-back over it and the jump into it.
#pragma once

#include <stdint.h>

#include "image/stream_header.h"

// Entered once by startup, at the run address, with the Variables area zeroed and the stack set.
// a0 to a3 are the boot arguments, handed to the kernel exactly as received. Never returns: it
// ends in the kernel or, on bad stream properties or a data error, in a halt.
extern "C" [[noreturn]] void unpack_and_start(uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3);

// Splits a properties byte below kPropertiesLimit into lc, lp and pb by repeated subtraction,
// without a division.
StreamProperties split_properties(uint32_t properties_byte);
