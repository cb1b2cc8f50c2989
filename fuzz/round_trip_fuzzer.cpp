// Bytes that liblzma's encoder compresses decode back to themselves.
//
// Input layout:
//   byte 0   lc = byte % 5, lp = (byte / 5) % 5, lp lowered until lc + lp <= 4 (the most that
//            liblzma encodes)
//   byte 1   pb = byte % 5; bits 4-7: the encoder preset 0 to 9 (taken modulo 10)
//   byte 2   bits 0-2: dictionary size 4 KiB << n; bits 3-4: how the stream ends and what is
//            declared: 0 no end marker, the header's size; 1 end marker, the header's size;
//            2 end marker, 0xFFFFFFFF; 3 end marker, the size + 1 to 65536 (bytes 3-4, LE)
//   byte 5-  the bytes to compress
//
// The stream (our 13-byte header, then liblzma's range-coded data) is decoded with the
// properties and the size that its header gives. Its data, the output area (exactly as long as
// the original bytes) and the probability table each end right at an inaccessible page behind a
// fence, so that a declared size above the data must stop at the end marker.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "fenced_area.h"
#include "fuzz_fail.h"
#include "image/memory_map.h"
#include "image/stream_header.h"
#include "image/stream_writer.h"
#include "unpack/decode_stream.h"
#include "unpack/unpack_and_start.h"

namespace {

constexpr size_t kMaxPlain = 1u << 20;
constexpr size_t kConfigBytes = 5;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kConfigBytes) return 0;
    size_t count = size - kConfigBytes;
    if (count > kMaxPlain) count = kMaxPlain;
    const std::vector<uint8_t> plain(data + kConfigBytes, data + kConfigBytes + count);

    image::StreamSettings settings;
    settings.lc = data[0] % 5u;
    settings.lp = (data[0] / 5u) % 5u;
    settings.pb = data[1] % 5u;
    if (settings.lc + settings.lp > 4) settings.lp = 4 - settings.lc;
    settings.preset = (data[1] >> 4) % 10u;
    settings.dictionary_size = 4096u << (data[2] & 7);
    const unsigned ending = (data[2] >> 3) & 3;
    settings.end_marker = ending != 0;
    const std::vector<uint8_t> stream = image::write_stream(plain, settings);

    // What the header says, read as the loader reads it.
    const StreamProperties properties = split_properties(stream[StreamHeader::kPropertiesOffset]);
    uint32_t declared = static_cast<uint32_t>(declared_size(stream.data()));
    if (declared != count) fuzz_fail("the header does not carry the size");
    if (ending == 2) declared = 0xFFFFFFFFu;
    if (ending == 3) declared += 1 + (static_cast<uint32_t>(data[3]) | data[4] << 8);

    const size_t coded = stream.size() - StreamHeader::kSize;
    FencedArea input(coded);
    memcpy(input.data(), stream.data() + StreamHeader::kSize, coded);
    FencedArea output(count);
    FencedArea table(4 * size_t{memory_map::workspace_words(properties.lc, properties.lp)});

    const DecodeResult result =
        decode_stream(properties, input.data(), static_cast<uint32_t>(coded), output.data(),
                      declared, reinterpret_cast<uint32_t*>(table.data()));
    if (result != DecodeResult::success) fuzz_fail("a liblzma stream did not decode");
    if (count != 0 && memcmp(output.data(), plain.data(), count) != 0)
        fuzz_fail("the decoded bytes differ from the original");
    return 0;
}
