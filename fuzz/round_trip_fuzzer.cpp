// Bytes that liblzma's encoder compresses decode back to themselves.
//
// Input layout:
//   byte 0   lc = byte % 5, lp = (byte / 5) % 5, lp lowered until lc + lp <= 4 (the most that
//            liblzma encodes)
//   byte 1   pb = byte % 5; bits 4-7: the encoder preset 0 to 9 (taken modulo 10)
//   byte 2   bits 0-2: dictionary size 4 KiB << n; bits 3-4: how the stream ends and what it
//            declares: 0 no end marker, the exact size; 1 end marker, the exact size; 2 end
//            marker, 0xFFFFFFFF; 3 end marker, the exact size + 1 to 65536 (bytes 3-4)
//   byte 5-  the bytes to compress
//
// The stream is decoded with the properties of its header; its data, the output area (exactly
// as long as the original bytes) and the probability table each end right at an inaccessible
// page, so that decoding with a declared size above the data must stop at the end marker.
#include <lzma.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "guarded_area.h"
#include "image/memory_map.h"
#include "unpack/decode_stream.h"
#include "unpack/stream_header.h"

namespace {

constexpr size_t kMaxPlain = 1u << 20;
constexpr size_t kConfigBytes = 5;

[[noreturn]] void fail(const char* what) {
    fprintf(stderr, "round-trip fuzzer: %s\n", what);
    abort();
}

// Compresses `plain` into range-coded data (no header) with or without an end marker.
std::vector<uint8_t> encode(const uint8_t* plain, size_t count, lzma_options_lzma options,
                            bool end_marker) {
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    options.ext_flags = end_marker ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
    options.ext_size_low = static_cast<uint32_t>(count);
    options.ext_size_high = 0;
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_raw_encoder(&stream, filters) != LZMA_OK) fail("lzma_raw_encoder refused the options");
    std::vector<uint8_t> out(count + count / 2 + 1024);
    stream.next_in = plain;
    stream.avail_in = count;
    stream.next_out = out.data();
    stream.avail_out = out.size();
    lzma_ret ret;
    while ((ret = lzma_code(&stream, LZMA_FINISH)) == LZMA_OK) {
        const size_t used = out.size() - stream.avail_out;
        out.resize(out.size() * 2);
        stream.next_out = out.data() + used;
        stream.avail_out = out.size() - used;
    }
    if (ret != LZMA_STREAM_END) fail("liblzma could not encode");
    out.resize(out.size() - stream.avail_out);
    lzma_end(&stream);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static GuardedArea input_area(2 * kMaxPlain);
    static GuardedArea output_area(kMaxPlain);
    static GuardedArea table_area(4 * size_t{memory_map::workspace_words(4, 0)});

    if (size < kConfigBytes) return 0;
    const uint8_t* plain = data + kConfigBytes;
    size_t count = size - kConfigBytes;
    if (count > kMaxPlain) count = kMaxPlain;

    StreamProperties properties{data[0] % 5u, (data[0] / 5u) % 5u, data[1] % 5u};
    if (properties.lc + properties.lp > 4) properties.lp = 4 - properties.lc;
    lzma_options_lzma options;
    if (lzma_lzma_preset(&options, (data[1] >> 4) % 10u)) fail("no preset");
    options.lc = properties.lc;
    options.lp = properties.lp;
    options.pb = properties.pb;
    options.dict_size = 4096u << (data[2] & 7);
    const unsigned ending = (data[2] >> 3) & 3;
    const bool end_marker = ending != 0;
    uint32_t declared = static_cast<uint32_t>(count);
    if (ending == 2) declared = 0xFFFFFFFFu;
    if (ending == 3) declared += 1 + (static_cast<uint32_t>(data[3]) | data[4] << 8);

    const std::vector<uint8_t> stream = encode(plain, count, options, end_marker);
    const uint8_t* input = input_area.place_copy(stream.data(), stream.size());
    uint8_t* output = output_area.place(count);
    uint32_t* table = reinterpret_cast<uint32_t*>(
        table_area.place(4 * size_t{memory_map::workspace_words(properties.lc, properties.lp)}));

    const DecodeResult result = decode_stream(properties, input, static_cast<uint32_t>(stream.size()),
                                              output, declared, table);
    if (result != DecodeResult::success) fail("a liblzma stream did not decode");
    if (memcmp(output, plain, count) != 0) fail("the decoded bytes differ from the original");
    return 0;
}
