// The range decoder: turns the range-coded data of a stream into single bits for the LZMA layer.
//
// A 32-bit range and code, renormalised one byte at a time before every bit whenever the range
// has fallen below 2^24; 11-bit probabilities in 32-bit cells, adapted by a shift of 5. Every
// operation is expanded in place at its use, so a decoding loop built from them makes no call.
//
// Each operation returns false on a data error: the input is used up where a byte is needed. It
// then stops at once, reads nothing more and leaves the cell it was given unchanged; the caller
// must call no further operation on the decoder.
#pragma once

#include <stdint.h>

#define RANGE_DECODER_INLINE __attribute__((always_inline)) inline

struct RangeDecoder {
    uint32_t range;         // width of the interval; at least kTop whenever a bit is computed
    uint32_t code;          // offset of the coded value inside the interval
    const uint8_t* cursor;  // the next unread input byte
    const uint8_t* limit;   // one past the last input byte
};

namespace range_coding {
inline constexpr uint32_t kTop = 0x01000000;  // normalisation threshold, 2^24
inline constexpr uint32_t kProbabilityBits = 11;
inline constexpr uint32_t kProbabilityOne = 1u << kProbabilityBits;  // 0x800
inline constexpr uint32_t kMoveBits = 5;
inline constexpr uint32_t kInitialProbability = kProbabilityOne / 2;  // 0x400
inline constexpr uint32_t kStartBytes = 5;
}  // namespace range_coding

// Takes the five start bytes from [data, limit). The first one falls out of the code and is
// not checked. Fails when fewer than five bytes are there.
[[nodiscard]] RANGE_DECODER_INLINE bool range_decoder_start(RangeDecoder& rc, const uint8_t* data,
                                                            const uint8_t* limit) {
    rc.code = 0;
    rc.cursor = data;
    rc.limit = limit;
    for (uint32_t i = 0; i < range_coding::kStartBytes; ++i) {
        if (rc.cursor == rc.limit) return false;
        rc.code = (rc.code << 8) | *rc.cursor;
        ++rc.cursor;
    }
    rc.range = 0xFFFFFFFFu;
    return true;
}

// Brings the range back to 2^24 or more with at most one input byte.
[[nodiscard]] RANGE_DECODER_INLINE bool range_decoder_normalize(RangeDecoder& rc) {
    if (rc.range < range_coding::kTop) {
        if (rc.cursor == rc.limit) return false;
        rc.range <<= 8;
        rc.code = (rc.code << 8) | *rc.cursor;
        ++rc.cursor;
    }
    return true;
}

// a when `one` is 1, b when it is 0, without a branch. Clang makes a conditional move of the
// plain conditional (movn/movz on MIPS); GCC may branch on it, so it gets the mask form.
RANGE_DECODER_INLINE uint32_t select_by_bit(uint32_t one, uint32_t a, uint32_t b) {
#if defined(__clang__)
    return one ? a : b;
#else
    return b ^ ((a ^ b) & (0u - one));
#endif
}

// An adaptive bit under *cell, whose value p (the probability of a 0, in units of 1/2048) the
// caller has already loaded: a walk loads the cells of its next step ahead this way. Both
// outcomes are computed and one is selected, so that an unpredictable bit costs no branch.
[[nodiscard]] RANGE_DECODER_INLINE bool decode_bit(RangeDecoder& rc, uint32_t* cell, uint32_t p,
                                                   uint32_t& bit) {
    if (!range_decoder_normalize(rc)) return false;
    const uint32_t bound = (rc.range >> range_coding::kProbabilityBits) * p;
    const uint32_t one = rc.code >= bound;
    const uint32_t up = p + ((range_coding::kProbabilityOne - p) >> range_coding::kMoveBits);
    const uint32_t down = p - (p >> range_coding::kMoveBits);
    rc.range = select_by_bit(one, rc.range - bound, bound);
    rc.code = select_by_bit(one, rc.code - bound, rc.code);
    *cell = select_by_bit(one, down, up);
    bit = one;
    return true;
}

// An adaptive bit under *cell.
[[nodiscard]] RANGE_DECODER_INLINE bool decode_bit(RangeDecoder& rc, uint32_t* cell,
                                                   uint32_t& bit) {
    return decode_bit(rc, cell, *cell, bit);
}

// count (at least 1) bits of probability one half, the first one most significant.
[[nodiscard]] RANGE_DECODER_INLINE bool decode_direct_bits(RangeDecoder& rc, uint32_t count,
                                                           uint32_t& value) {
    uint32_t result = 0;
    do {
        if (!range_decoder_normalize(rc)) return false;
        rc.range >>= 1;
        // code >= range gives a 1 and takes range off the code; done without a branch.
        uint32_t code = rc.code - rc.range;
        uint32_t zero_mask = 0u - (code >> 31);  // all ones when the bit is 0
        rc.code = code + (rc.range & zero_mask);
        result = (result << 1) + (zero_mask + 1);
    } while (--count != 0);
    value = result;
    return true;
}

// An n-bit tree (n at least 1) over cells[1] to cells[2^n - 1]; the first bit decoded is the
// most significant. Each step but the last loads both cells that the next step may use while it
// decodes its own bit, which takes the cell load out of the chain from one bit to the next.
[[nodiscard]] RANGE_DECODER_INLINE bool decode_bit_tree(RangeDecoder& rc, uint32_t* cells,
                                                        uint32_t bits, uint32_t& value) {
    uint32_t m = 1;
    uint32_t p = cells[1];
    uint32_t bit;
    for (uint32_t i = 1; i < bits; ++i) {
        const uint32_t p0 = cells[2 * m];
        const uint32_t p1 = cells[2 * m + 1];
        if (!decode_bit(rc, cells + m, p, bit)) return false;
        m = (m << 1) | bit;
        p = select_by_bit(bit, p1, p0);
    }
    if (!decode_bit(rc, cells + m, p, bit)) return false;
    value = ((m << 1) | bit) - (1u << bits);
    return true;
}

// The same walk over the cells, with the first bit decoded as the least significant.
[[nodiscard]] RANGE_DECODER_INLINE bool decode_reverse_bit_tree(RangeDecoder& rc, uint32_t* cells,
                                                                uint32_t bits, uint32_t& value) {
    uint32_t m = 1;
    uint32_t p = cells[1];
    uint32_t result = 0;
    uint32_t bit;
    uint32_t k = 0;
    for (; k + 1 < bits; ++k) {
        const uint32_t p0 = cells[2 * m];
        const uint32_t p1 = cells[2 * m + 1];
        if (!decode_bit(rc, cells + m, p, bit)) return false;
        m = (m << 1) | bit;
        result |= bit << k;
        p = select_by_bit(bit, p1, p0);
    }
    if (!decode_bit(rc, cells + m, p, bit)) return false;
    value = result | (bit << k);
    return true;
}

// After the last bit: fails when the range is below 2^24 and no byte is left to restore it.
// Reads nothing.
[[nodiscard]] RANGE_DECODER_INLINE bool range_decoder_finish(const RangeDecoder& rc) {
    return !(rc.range < range_coding::kTop && rc.cursor == rc.limit);
}
