// Boots unpack_and_start on the host fakes: lays out an image for a given stream in the fake's
// RAM as the image build and startup leave it at the moment of the jump into the main routine,
// runs the routine and sums up what it asked of the platform.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "image/memory_map.h"
#include "support/serial_line.h"
#include "unpack/loader_variables.h"

namespace boot_fixture {

// Where the constant data ends in the images laid out here unless a test says otherwise: the
// stream then begins at offset 0x160C, a multiple of 4 but not of 8.
inline constexpr uint32_t kConstantDataEnd = 0x1609;

struct Image {
    memory_map::Layout layout;
    uint32_t declared_size;  // the low word of the header's unpacked size
    uint8_t* load_area;      // host storage of [Load address, + declared size + slack)
    const LoaderVariables* variables;
};

// Resets the fakes and maps, zero-filled: the run-time image with `stream` at its Stream start,
// the Variables area, the Decoder workspace for the stream's lc and lp (none for a properties
// byte the loader refuses) and the load area for the declared size plus `load_area_slack` bytes.
// Tells the fake the linked addresses.
Image lay_out(const std::vector<uint8_t>& stream, uint32_t load_area_slack = 0,
              uint32_t constant_data_end = kConstantDataEnd);

struct Outcome {
    bool jumped = false;  // else halted
    uint32_t entry = 0;
    uint32_t args[4] = {};
};

// Runs unpack_and_start with the four boot arguments until it jumps or halts.
Outcome boot(uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3);

// Eight lowercase hex digits, as the events below write addresses and words.
std::string hex8(uint32_t value);

// What the console should show for `text`: every LF followed by a CR.
using test_support::on_serial;

// The platform trace without its UART polling: each run of transmitted characters as
// "text <characters>", each cache operation as "D <address>" or "I <address>" (eight hex digits),
// "jump <entry> <a0> <a1> <a2> <a3>" and "halt".
std::vector<std::string> platform_events();

// The cache operations alone, in order, as (is data cache, address).
struct CacheOp {
    bool data;
    uint32_t address;
    bool operator==(const CacheOp& o) const { return data == o.data && address == o.address; }
};
std::vector<CacheOp> cache_ops();

}  // namespace boot_fixture
