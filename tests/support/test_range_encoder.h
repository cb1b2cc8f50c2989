// A small LZMA encoder for tests. It writes the packets it is told to write, for any lc 0..8,
// lp 0..4 and pb 0..4 (beyond what liblzma accepts), including packets that a decoder must
// refuse: a distance beyond the bytes written, a rep at position 0.
//
// It keeps its own probability table, state and reps, so its packets decode exactly as given,
// and it tracks the bytes that a decoder produces from them.
#pragma once

#include <stdint.h>

#include <vector>

#include "image/stream_header.h"

namespace test_support {

// The bit level: adaptive bits under 32-bit cells, direct bits, and the flush.
class TestRangeEncoder {
public:
    void encode_bit(uint32_t& cell, uint32_t bit);
    void encode_direct_bits(uint32_t value, uint32_t count);
    void encode_bit_tree(uint32_t* cells, uint32_t bits, uint32_t value);
    void encode_reverse_bit_tree(uint32_t* cells, uint32_t bits, uint32_t value);
    // Flushes the coder; the result starts with the 0 byte that every range-coded data starts
    // with, and is complete: a decoder reads at most all of it.
    std::vector<uint8_t> finish();

private:
    void shift_low();

    uint64_t low_ = 0;
    uint32_t range_ = 0xFFFFFFFFu;
    uint8_t cache_ = 0;
    uint64_t cache_size_ = 1;
    std::vector<uint8_t> out_;
};

// The packet level.
class TestStreamEncoder {
public:
    explicit TestStreamEncoder(StreamProperties properties);

    void literal(uint8_t byte);
    void literals(const std::vector<uint8_t>& bytes);
    // A match of length 2..273 at back distance rep (1 = the byte just written).
    void match(uint32_t rep, uint32_t length);
    // A long rep of length 2..273 with rep0..rep3 (index 0..3).
    void long_rep(uint32_t index, uint32_t length);
    void short_rep();
    void end_marker();

    // The range-coded data (no header).
    std::vector<uint8_t> finish() { return coder_.finish(); }
    // What a decoder writes for the packets so far (a packet that reaches before the output
    // start adds nothing).
    const std::vector<uint8_t>& decoded() const { return decoded_; }

private:
    uint32_t* cell(uint32_t index) { return &probs_[index]; }
    uint32_t pos_state() const;
    void encode_length(uint32_t coder, uint32_t length);
    void copy(uint32_t rep, uint32_t count);

    StreamProperties properties_;
    std::vector<uint32_t> probs_;
    TestRangeEncoder coder_;
    std::vector<uint8_t> decoded_;
    uint32_t state_ = 0;
    uint32_t reps_[4] = {1, 1, 1, 1};
};

}  // namespace test_support
