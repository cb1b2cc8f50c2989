/*
 * Encodes LZMA packets one at a time, as the caller chooses them, without searching for matches.
 * TestStreamEncoder turns each packet into bits and picks a probability cell for each modelled
 * one; TestRangeEncoder narrows its range by those bits and emits bytes. The stream encoder also
 * tracks what a decoder would hold (output so far, state and the last four distances), because
 * these select the cells of later packets. Each packet is therefore coded with the old values
 * before they are updated.
 */
#include "support/test_range_encoder.h"

#include <stdexcept>

namespace test_support {

namespace {
// Probability table of the stream, by first cell of each section. The encoder keeps its own copy
// of the published layout rather than the decoder's, so that a wrong offset there cannot hide.
constexpr uint32_t kIsMatch = 0;
// The match flags before this take 12 states by 16 position states, 192 cells.
constexpr uint32_t kIsRep = 192;
constexpr uint32_t kIsRepG0 = 204;
constexpr uint32_t kIsRepG1 = 216;
constexpr uint32_t kIsRepG2 = 228;
constexpr uint32_t kIsRep0Long = 240;
constexpr uint32_t kPosSlot = 432;
constexpr uint32_t kSpecPos = 688;
constexpr uint32_t kAlign = 802;
// Each length coder takes 514 cells: 2 choice bits, two groups of 16 trees of 8, and one tree of
// 256. So 818 + 514 = 1332 and 1332 + 514 = 1846.
constexpr uint32_t kLenCoder = 818;
constexpr uint32_t kRepLenCoder = 1332;
constexpr uint32_t kLiteral = 1846;
}  // namespace

// Moves the top byte of low_ towards the output. A later carry can still change bytes already
// moved, so cache_ holds one byte back and cache_size_ counts it together with the 0xFF bytes
// after it. With cache_ 0x12 and a count of 3, a carry writes 0x13 0x00 0x00; without one it
// writes 0x12 0xFF 0xFF.
void TestRangeEncoder::shift_low() {
    if (static_cast<uint32_t>(low_) < 0xFF000000u || (low_ >> 32) != 0) {
        const uint8_t carry = static_cast<uint8_t>(low_ >> 32);
        uint8_t byte = cache_;
        do {
            out_.push_back(static_cast<uint8_t>(byte + carry));
            byte = 0xFF;
        } while (--cache_size_ != 0);
        cache_ = static_cast<uint8_t>(low_ >> 24);
    }
    ++cache_size_;
    low_ = (low_ & 0x00FFFFFFu) << 8;
}

void TestRangeEncoder::encode_bit(uint32_t& cell, uint32_t bit) {
    // The cell is the chance of a 0 bit in 2048ths. At 0x400 the range splits in half, and the
    // cell then moves to 0x420 after a 0 or to 0x3E0 after a 1.
    const uint32_t bound = (range_ >> 11) * cell;
    if (bit == 0) {
        range_ = bound;
        cell += (0x800 - cell) >> 5;
    } else {
        low_ += bound;
        range_ -= bound;
        cell -= cell >> 5;
    }
    // Keeping the range at 2^24 or more leaves range_ >> 11 at no less than 0x2000, so both parts
    // of the next split stay usable.
    while (range_ < 0x01000000u) {
        range_ <<= 8;
        shift_low();
    }
}

// Codes bits at even odds without a cell, highest bit first.
void TestRangeEncoder::encode_direct_bits(uint32_t value, uint32_t count) {
    while (count-- != 0) {
        range_ >>= 1;
        if ((value >> count) & 1) low_ += range_;
        while (range_ < 0x01000000u) {
            range_ <<= 8;
            shift_low();
        }
    }
}

// Highest bit first; m is the path so far behind a leading 1, so cell 0 goes unused. Value 5 in 3
// bits uses cells 1, 3 and 6.
void TestRangeEncoder::encode_bit_tree(uint32_t* cells, uint32_t bits, uint32_t value) {
    uint32_t m = 1;
    while (bits-- != 0) {
        const uint32_t bit = (value >> bits) & 1;
        encode_bit(cells[m], bit);
        m = (m << 1) | bit;
    }
}

// Lowest bit first: value 6 in 3 bits codes 0, 1, 1 with cells 1, 2 and 5.
void TestRangeEncoder::encode_reverse_bit_tree(uint32_t* cells, uint32_t bits, uint32_t value) {
    uint32_t m = 1;
    for (uint32_t k = 0; k < bits; ++k) {
        const uint32_t bit = (value >> k) & 1;
        encode_bit(cells[m], bit);
        m = (m << 1) | bit;
    }
}

// Five shifts push out the held-back byte and the four bytes of low_, so this belongs after the
// last packet.
std::vector<uint8_t> TestRangeEncoder::finish() {
    for (int i = 0; i < 5; ++i) shift_low();
    return out_;
}

TestStreamEncoder::TestStreamEncoder(StreamProperties properties)
    : properties_(properties),
      probs_(kLiteral + (0x300u << (properties.lc + properties.lp)), 0x400) {
    if (properties.lc > 8 || properties.lp > 4 || properties.pb > 4) {
        throw std::invalid_argument("test encoder: lc/lp/pb out of range");
    }
}

uint32_t TestStreamEncoder::pos_state() const {
    return static_cast<uint32_t>(decoded_.size()) & ((1u << properties_.pb) - 1);
}

void TestStreamEncoder::literal(uint8_t byte) {
    const uint32_t position = static_cast<uint32_t>(decoded_.size());
    coder_.encode_bit(*cell(kIsMatch + (state_ << 4) + pos_state()), 0);
    const uint32_t previous = decoded_.empty() ? 0 : decoded_.back();
    // With lc 3, lp 0 and previous byte 0x61 the context is 3, and the block starts at cell 1846 +
    // 3 * 768 = 4150.
    const uint32_t context = ((position & ((1u << properties_.lp) - 1)) << properties_.lc) +
                             (previous >> (8 - properties_.lc));
    uint32_t* block = cell(kLiteral + 0x300 * context);
    uint32_t symbol = 1;
    // States from 7 up follow a match or rep. The byte at the latest distance then helps to select
    // the cell, until the first bit that differs from it.
    bool matched = state_ >= 7;
    // After a packet that a decoder refuses there is no match byte; nothing decodes this far.
    const uint32_t match_byte =
        matched && reps_[0] <= position ? decoded_[position - reps_[0]] : 0;
    for (int i = 7; i >= 0; --i) {
        const uint32_t bit = (byte >> i) & 1;
        if (matched) {
            const uint32_t match_bit = (match_byte >> i) & 1;
            coder_.encode_bit(block[0x100 + (match_bit << 8) + symbol], bit);
            matched = bit == match_bit;
        } else {
            coder_.encode_bit(block[symbol], bit);
        }
        symbol = (symbol << 1) | bit;
    }
    decoded_.push_back(byte);
    state_ = state_ < 4 ? 0 : (state_ < 10 ? state_ - 3 : state_ - 6);
}

void TestStreamEncoder::literals(const std::vector<uint8_t>& bytes) {
    for (uint8_t byte : bytes) literal(byte);
}

// Lengths 2 to 9, 10 to 17 and 18 to 273 have separate trees: length 12 goes to the second with
// value 2. pos_state() must still see the position before the packet, so callers copy the bytes
// afterwards.
void TestStreamEncoder::encode_length(uint32_t coder, uint32_t length) {
    if (length < 2 || length > 273) throw std::invalid_argument("test encoder: bad length");
    uint32_t value = length - 2;
    if (value < 8) {
        coder_.encode_bit(*cell(coder), 0);
        coder_.encode_bit_tree(cell(coder + 2 + 8 * pos_state()), 3, value);
    } else if (value < 16) {
        coder_.encode_bit(*cell(coder), 1);
        coder_.encode_bit(*cell(coder + 1), 0);
        coder_.encode_bit_tree(cell(coder + 130 + 8 * pos_state()), 3, value - 8);
    } else {
        coder_.encode_bit(*cell(coder), 1);
        coder_.encode_bit(*cell(coder + 1), 1);
        coder_.encode_bit_tree(cell(coder + 258), 8, value - 16);
    }
}

void TestStreamEncoder::copy(uint32_t rep, uint32_t count) {
    const size_t position = decoded_.size();
    if (rep == 0 || rep > position) return;  // a decoder refuses this packet
    // One byte at a time, as the source may overlap the new bytes: rep 1 repeats the last byte
    // count times.
    for (uint32_t i = 0; i < count; ++i) decoded_.push_back(decoded_[decoded_.size() - rep]);
}

void TestStreamEncoder::match(uint32_t rep, uint32_t length) {
    coder_.encode_bit(*cell(kIsMatch + (state_ << 4) + pos_state()), 1);
    coder_.encode_bit(*cell(kIsRep + state_), 0);
    encode_length(kLenCoder, length);

    const uint32_t distance = rep - 1;  // 0xFFFFFFFF for the end marker
    uint32_t slot = distance;
    // The slot is made of the top bit's position and the bit below it. Distance 100 has top 6 and
    // next bit 1, giving slot 13, base 96 and rest 4.
    if (distance >= 4) {
        uint32_t top = 31;
        while (!(distance >> top)) --top;
        slot = 2 * top + ((distance >> (top - 1)) & 1);
    }
    // Lengths 2, 3 and 4 have their own slot trees; longer ones share the fourth.
    const uint32_t length_state = length - 2 < 3 ? length - 2 : 3;
    coder_.encode_bit_tree(cell(kPosSlot + 64 * length_state), 6, slot);
    if (slot >= 4) {
        const uint32_t bits = (slot >> 1) - 1;
        const uint32_t base = (2 | (slot & 1)) << bits;
        const uint32_t rest = distance - base;
        if (slot < 14) {
            coder_.encode_reverse_bit_tree(cell(kSpecPos + base - slot - 1), bits, rest);
        } else {
            // Only the low four bits are modelled here: distance 1000 has slot 19 and rest 232,
            // sent as 14 in four direct bits and then 8.
            coder_.encode_direct_bits(rest >> 4, bits - 4);
            coder_.encode_reverse_bit_tree(cell(kAlign), 4, rest & 0xF);
        }
    }
    reps_[3] = reps_[2];
    reps_[2] = reps_[1];
    reps_[1] = reps_[0];
    reps_[0] = rep;
    if (rep == 0) return;  // the end marker
    state_ = state_ < 7 ? 7 : 10;
    copy(rep, length);
}

void TestStreamEncoder::long_rep(uint32_t index, uint32_t length) {
    if (index > 3) throw std::invalid_argument("test encoder: bad rep index");
    coder_.encode_bit(*cell(kIsMatch + (state_ << 4) + pos_state()), 1);
    coder_.encode_bit(*cell(kIsRep + state_), 1);
    if (index == 0) {
        coder_.encode_bit(*cell(kIsRepG0 + state_), 0);
        coder_.encode_bit(*cell(kIsRep0Long + (state_ << 4) + pos_state()), 1);
    } else {
        coder_.encode_bit(*cell(kIsRepG0 + state_), 1);
        if (index == 1) {
            coder_.encode_bit(*cell(kIsRepG1 + state_), 0);
        } else {
            coder_.encode_bit(*cell(kIsRepG1 + state_), 1);
            coder_.encode_bit(*cell(kIsRepG2 + state_), index == 2 ? 0 : 1);
        }
        const uint32_t chosen = reps_[index];
        // Moves the chosen distance to the front and keeps the order of the others: index 2 turns
        // a, b, c, d into c, a, b, d.
        for (uint32_t i = index; i > 0; --i) reps_[i] = reps_[i - 1];
        reps_[0] = chosen;
    }
    encode_length(kRepLenCoder, length);
    state_ = state_ < 7 ? 8 : 11;
    copy(reps_[0], length);
}

// Repeats one byte from the latest distance. The final 0 bit sets it apart from long_rep with
// index 0, so no length follows and reps_ stays as it is.
void TestStreamEncoder::short_rep() {
    coder_.encode_bit(*cell(kIsMatch + (state_ << 4) + pos_state()), 1);
    coder_.encode_bit(*cell(kIsRep + state_), 1);
    coder_.encode_bit(*cell(kIsRepG0 + state_), 0);
    coder_.encode_bit(*cell(kIsRep0Long + (state_ << 4) + pos_state()), 0);
    state_ = state_ < 7 ? 9 : 11;
    copy(reps_[0], 1);
}

// Distance 0 wraps to 0xFFFFFFFF in match, and 2 is the smallest length that encode_length
// accepts.
void TestStreamEncoder::end_marker() { match(0, 2); }

}  // namespace test_support
