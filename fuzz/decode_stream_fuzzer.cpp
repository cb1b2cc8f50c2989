// decode_stream on arbitrary data, with arbitrary properties and declared sizes.
//
// Input layout:
//   byte 0      properties byte, taken modulo 225 (every lc 0-8, lp 0-4, pb 0-4)
//   byte 1      low 4 bits all set: tables for lc + lp above 8 are used as given (3 to 12 MiB to
//               fill on every run); otherwise lc is lowered until lc + lp is 8
//   bytes 2-5   declared size, little-endian, taken modulo kMaxOutput + 1
//   bytes 6-    the range-coded data (the input of decode_stream)
//
// The input, the output area (exactly the declared size) and the probability table (exactly the
// cells that lc and lp need) each end right at an inaccessible page, and everything in front of
// them is poisoned: a read at or past the input limit, a write at or past the declared size, or
// an access outside the table faults. The result must be success or data error.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "guarded_area.h"
#include "image/memory_map.h"
#include "unpack/decode_stream.h"
#include "unpack/stream_header.h"

namespace {

constexpr uint32_t kMaxOutput = 1u << 20;
constexpr size_t kMaxInput = 1u << 20;
constexpr uint32_t kFastTableBits = 8;  // lc + lp up to this always
constexpr size_t kHeaderBytes = 6;
constexpr uint8_t kUntouched = 0xA5;

[[noreturn]] void fail(const char* what) {
    fprintf(stderr, "decode_stream fuzzer: %s\n", what);
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static GuardedArea input_area(kMaxInput);
    static GuardedArea output_area(kMaxOutput);
    static GuardedArea table_area(
        4 * size_t{memory_map::workspace_words(kMaxLiteralContextBits, kMaxLiteralPositionBits)});

    if (size < kHeaderBytes) return 0;
    const uint32_t p = data[0] % kPropertiesLimit;
    StreamProperties properties{p % 9, (p % 45) / 9, p / 45};
    if ((data[1] & 0x0F) != 0x0F && properties.lc + properties.lp > kFastTableBits)
        properties.lc = kFastTableBits - properties.lp;
    uint32_t declared = static_cast<uint32_t>(data[2]) | static_cast<uint32_t>(data[3]) << 8 |
                        static_cast<uint32_t>(data[4]) << 16 | static_cast<uint32_t>(data[5]) << 24;
    declared %= kMaxOutput + 1;
    size_t count = size - kHeaderBytes;
    if (count > kMaxInput) count = kMaxInput;

    const uint8_t* input = input_area.place_copy(data + kHeaderBytes, count);
    uint8_t* output = output_area.place(declared);
    memset(output, kUntouched, declared);
    uint32_t* table = reinterpret_cast<uint32_t*>(
        table_area.place(4 * size_t{memory_map::workspace_words(properties.lc, properties.lp)}));

    const DecodeResult result =
        decode_stream(properties, input, static_cast<uint32_t>(count), output, declared, table);

    if (result != DecodeResult::success && result != DecodeResult::data_error)
        fail("result is neither success nor data error");
    // The coder's start takes five bytes before anything else happens.
    if (count < 5) {
        if (result != DecodeResult::data_error) fail("fewer than 5 data bytes, but no data error");
        for (uint32_t i = 0; i < declared; ++i)
            if (output[i] != kUntouched) fail("output written although the start failed");
    } else if (declared == 0 && result != DecodeResult::success) {
        fail("declared size 0 with 5 or more data bytes, but no success");
    }
    return 0;
}
