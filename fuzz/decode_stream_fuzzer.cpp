// decode_stream on arbitrary data, with arbitrary properties and declared sizes.
//
// Input layout:
//   byte 0      properties byte, taken modulo 225 (every lc 0-8, lp 0-4, pb 0-4)
//   byte 1      low 4 bits all set: lc and lp as given; otherwise lc is lowered until lc + lp is
//               at most 4, since every run fills the whole table (up to 12 MiB for lc + lp = 12)
//   bytes 2-5   declared size, little-endian, taken modulo kMaxOutput + 1
//   bytes 6-    the range-coded data (the input of decode_stream)
//
// The input, the output area (exactly the declared size) and the probability table (exactly the
// cells that lc and lp need) each end right at an inaccessible page behind a fence
// (fenced_area.h): a read at or past the input limit, a write at or past the declared size, or an
// access outside the table faults. The result must be success or data error.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <memory>

#include "fenced_area.h"
#include "fuzz_fail.h"
#include "image/memory_map.h"
#include "image/stream_header.h"
#include "unpack/decode_stream.h"
#include "unpack/unpack_and_start.h"

namespace {

constexpr uint32_t kMaxOutput = 1u << 20;
constexpr size_t kMaxInput = 1u << 20;
constexpr uint32_t kFastTableBits = 4;  // lc + lp up to this always
constexpr size_t kHeaderBytes = 6;
constexpr uint8_t kUntouched = 0xA5;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One table for each lc + lp, kept from run to run: decode_stream fills it every time.
    static std::unique_ptr<FencedArea> tables[kMaxLiteralContextBits + kMaxLiteralPositionBits + 1];

    if (size < kHeaderBytes) return 0;
    StreamProperties properties = split_properties(data[0] % kPropertiesLimit);
    if ((data[1] & 0x0F) != 0x0F && properties.lc + properties.lp > kFastTableBits)
        properties.lc = kFastTableBits - properties.lp;
    uint32_t declared = static_cast<uint32_t>(data[2]) | static_cast<uint32_t>(data[3]) << 8 |
                        static_cast<uint32_t>(data[4]) << 16 | static_cast<uint32_t>(data[5]) << 24;
    declared %= kMaxOutput + 1;
    size_t count = size - kHeaderBytes;
    if (count > kMaxInput) count = kMaxInput;

    FencedArea input_area(count);
    uint8_t* input = input_area.data();
    if (count != 0) memcpy(input, data + kHeaderBytes, count);
    FencedArea output_area(declared);
    uint8_t* output = output_area.data();
    if (count < 5) memset(output, kUntouched, declared);
    std::unique_ptr<FencedArea>& table_area = tables[properties.lc + properties.lp];
    if (!table_area)
        table_area = std::make_unique<FencedArea>(
            4 * size_t{memory_map::workspace_words(properties.lc, properties.lp)});
    uint32_t* table = reinterpret_cast<uint32_t*>(table_area->data());

    const DecodeResult result =
        decode_stream(properties, input, static_cast<uint32_t>(count), output, declared, table);

    if (result != DecodeResult::success && result != DecodeResult::data_error)
        fuzz_fail("result is neither success nor data error");
    // The coder's start takes five bytes before anything else happens.
    if (count < 5) {
        if (result != DecodeResult::data_error)
            fuzz_fail("fewer than 5 data bytes, but no data error");
        for (uint32_t i = 0; i < declared; ++i)
            if (output[i] != kUntouched) fuzz_fail("output written although the start failed");
    } else if (declared == 0 && result != DecodeResult::success) {
        fuzz_fail("declared size 0 with 5 or more data bytes, but no success");
    }
    return 0;
}
