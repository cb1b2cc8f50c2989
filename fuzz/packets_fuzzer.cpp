// Streams built packet by packet with the test encoder decode to exactly what the packets say,
// for every lc 0-8, lp 0-4 and pb 0-4 (liblzma encodes lc + lp <= 4 only); a packet that reaches
// before the output start ends decoding with a data error.
//
// Input layout:
//   byte 0   properties byte, taken modulo 225
//   byte 1   low 4 bits all set: lc and lp as given; otherwise lc is lowered until lc + lp is at
//            most 4 (every run fills the whole table). Bit 4: declare 0xFFFFFFFF bytes (the
//            stream then ends in an end marker) instead of the exact count.
//   byte 2-  the packets, one operation byte each (taken modulo 8) with its operands:
//            0-3 a literal (1 byte); 4 a match (distance: 2 bytes, length: 2 bytes);
//            5 a long rep (rep index: 1 byte, length: 2 bytes); 6 a short rep;
//            7 a match of a distance beyond the bytes written (1 byte added to it), the end.
//            Matches and reps come only once a byte is written, and stay within what is written.
//
// The data, the output area (exactly the bytes that the packets make) and the probability table
// each end right at an inaccessible page behind a fence.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <memory>
#include <vector>

#include "fenced_area.h"
#include "fuzz_fail.h"
#include "image/memory_map.h"
#include "image/stream_header.h"
#include "support/test_range_encoder.h"
#include "unpack/decode_stream.h"
#include "unpack/unpack_and_start.h"

namespace {

constexpr size_t kMaxOutput = 1u << 20;
constexpr uint32_t kFastTableBits = 4;
constexpr uint32_t kMaxLength = 273;
constexpr uint8_t kUntouched = 0xA5;

class Operands {
public:
    Operands(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ == size_; }
    uint32_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint32_t half() { return byte() | byte() << 8; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::unique_ptr<FencedArea> tables[kMaxLiteralContextBits + kMaxLiteralPositionBits + 1];
    if (size < 2) return 0;
    StreamProperties properties = split_properties(data[0] % kPropertiesLimit);
    if ((data[1] & 0x0F) != 0x0F && properties.lc + properties.lp > kFastTableBits)
        properties.lc = kFastTableBits - properties.lp;
    const bool declare_all_ones = (data[1] & 0x10) != 0;

    test_support::TestStreamEncoder encoder(properties);
    Operands in(data + 2, size - 2);
    bool refused = false;
    while (!in.empty() && !refused) {
        const size_t written = encoder.decoded().size();
        const uint32_t op = in.byte() % 8;
        const uint32_t room = static_cast<uint32_t>(kMaxOutput - written);
        if (op <= 3) {
            if (room == 0) break;
            encoder.literal(static_cast<uint8_t>(in.byte()));
        } else if (op == 7) {
            encoder.match(static_cast<uint32_t>(written) + 1 + in.byte(), 2);
            refused = true;
        } else if (written != 0 && room >= kMaxLength) {
            if (op == 4) {
                const uint32_t rep = 1 + in.half() % static_cast<uint32_t>(written);
                encoder.match(rep, 2 + in.half() % (kMaxLength - 1));
            } else if (op == 5) {
                const uint32_t index = in.byte() % 4;
                encoder.long_rep(index, 2 + in.half() % (kMaxLength - 1));
            } else {
                encoder.short_rep();
            }
        }
    }
    if (declare_all_ones && !refused) encoder.end_marker();
    const std::vector<uint8_t>& expected = encoder.decoded();
    const std::vector<uint8_t> coded = encoder.finish();

    const uint32_t declared =
        declare_all_ones ? 0xFFFFFFFFu : static_cast<uint32_t>(expected.size()) + (refused ? 2 : 0);
    FencedArea input(coded.size());
    memcpy(input.data(), coded.data(), coded.size());
    // A refused match would have written 2 bytes: room for them, so that only the decoder's test
    // stops it.
    const size_t output_size = expected.size() + (refused ? 2 : 0);
    FencedArea output(output_size);
    if (refused) memset(output.data() + expected.size(), kUntouched, 2);
    std::unique_ptr<FencedArea>& table = tables[properties.lc + properties.lp];
    if (!table)
        table = std::make_unique<FencedArea>(
            4 * size_t{memory_map::workspace_words(properties.lc, properties.lp)});

    const DecodeResult result =
        decode_stream(properties, input.data(), static_cast<uint32_t>(coded.size()),
                      output.data(), declared, reinterpret_cast<uint32_t*>(table->data()));
    if (result != (refused ? DecodeResult::data_error : DecodeResult::success))
        fuzz_fail(refused ? "a match before the output start was not refused"
                          : "the packets did not decode");
    if (!expected.empty() && memcmp(output.data(), expected.data(), expected.size()) != 0)
        fuzz_fail("the decoded bytes differ from the packets");
    if (refused && (output.data()[expected.size()] != kUntouched ||
                    output.data()[expected.size() + 1] != kUntouched))
        fuzz_fail("the refused match wrote to the output");
    return 0;
}
