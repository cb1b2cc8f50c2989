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
inline constexpr uint32_t kProbabilityOne = 1u << kProbabilityBits;
inline constexpr uint32_t kMoveBits = 5;
inline constexpr uint32_t kInitialProbability = kProbabilityOne / 2;
inline constexpr uint32_t kStartBytes = 5;
// Size of a probability cell. The tree walks keep a node as the byte offset of its cell, which
// spares a shift for every address.
inline constexpr uint32_t kCell = sizeof(uint32_t);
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
    if (__builtin_expect(rc.range < range_coding::kTop, 0)) {
        if (rc.cursor == rc.limit) return false;
        rc.range <<= 8;
        rc.code = (rc.code << 8) | *rc.cursor;
        ++rc.cursor;
    }
    return true;
}

// An adaptive bit under *cell, which holds p, the probability of a 0 in units of 1/2048. The
// outcome is taken by a branch: on MIPS that costs fewer instructions than working out both and
// selecting one, and the decoder's time there is its instruction count.
[[nodiscard]] RANGE_DECODER_INLINE bool decode_bit(RangeDecoder& rc, uint32_t* cell,
                                                   uint32_t& bit) {
    if (!range_decoder_normalize(rc)) return false;
    uint32_t p = *cell;
    const uint32_t bound = (rc.range >> range_coding::kProbabilityBits) * p;
    if (rc.code < bound) {
        rc.range = bound;
        p += (range_coding::kProbabilityOne - p) >> range_coding::kMoveBits;
        bit = 0;
    } else {
        rc.range -= bound;
        rc.code -= bound;
        p -= p >> range_coding::kMoveBits;
        bit = 1;
    }
    *cell = p;
    return true;
}

// count (at least 1) bits of probability one half, the first one most significant. A bit is 1
// when the code is at least the halved range, which then comes off the code. The loop gathers
// the bits inverted, which is one operation less for each.
[[nodiscard]] RANGE_DECODER_INLINE bool decode_direct_bits(RangeDecoder& rc, uint32_t count,
                                                           uint32_t& value) {
    const uint32_t all = (2u << (count - 1)) - 1;  // count one bits; count may be 32
    uint32_t inverted = 0;
    do {
        if (!range_decoder_normalize(rc)) return false;
        rc.range >>= 1;
        const uint32_t zero = rc.code < rc.range;
        if (!zero) rc.code -= rc.range;
        inverted = (inverted << 1) | zero;
    } while (--count != 0);
    value = inverted ^ all;
    return true;
}

// Walks a tree from node m (1 at its root) while m is below top, one adaptive bit under
// cells[m] per step: m = 2m + bit. A tree of n bits ends with m - 2^n as its value.
[[nodiscard]] RANGE_DECODER_INLINE bool decode_tree_walk(RangeDecoder& rc, uint32_t* cells,
                                                         uint32_t& m, uint32_t top) {
    using range_coding::kCell;
    uint8_t* const base = reinterpret_cast<uint8_t*>(cells);
    uint32_t offset = m * kCell;
    while (offset < top * kCell) {
        uint32_t* const cell = reinterpret_cast<uint32_t*>(base + offset);
        if (!range_decoder_normalize(rc)) return false;
        uint32_t p = *cell;
        const uint32_t bound = (rc.range >> range_coding::kProbabilityBits) * p;
        // decode_bit written out, so that the bit needs no register of its own: it goes
        // straight into the offset.
        offset <<= 1;
        if (rc.code < bound) {
            rc.range = bound;
            p += (range_coding::kProbabilityOne - p) >> range_coding::kMoveBits;
        } else {
            rc.range -= bound;
            rc.code -= bound;
            p -= p >> range_coding::kMoveBits;
            offset += kCell;
        }
        *cell = p;
    }
    m = offset / kCell;
    return true;
}

// The n low bits of value in the opposite order.
RANGE_DECODER_INLINE uint32_t reverse_bits(uint32_t value, uint32_t bits) {
    uint32_t result = 0;
    for (uint32_t k = 0; k < bits; ++k) {
        result = (result << 1) | (value & 1);
        value >>= 1;
    }
    return result;
}

// An n-bit tree (n at least 1) over cells[1] to cells[2^n - 1]; the first bit decoded is the
// most significant.
[[nodiscard]] RANGE_DECODER_INLINE bool decode_bit_tree(RangeDecoder& rc, uint32_t* cells,
                                                        uint32_t bits, uint32_t& value) {
    uint32_t m = 1;
    if (!decode_tree_walk(rc, cells, m, 1u << bits)) return false;
    value = m - (1u << bits);
    return true;
}

// The same walk over the cells, with the first bit decoded as the least significant.
[[nodiscard]] RANGE_DECODER_INLINE bool decode_reverse_bit_tree(RangeDecoder& rc, uint32_t* cells,
                                                                uint32_t bits, uint32_t& value) {
    uint32_t m = 1;
    if (!decode_tree_walk(rc, cells, m, 1u << bits)) return false;
    value = reverse_bits(m - (1u << bits), bits);
    return true;
}

// After the last bit: fails when the range is below 2^24 and no byte is left to restore it.
// Reads nothing.
[[nodiscard]] RANGE_DECODER_INLINE bool range_decoder_finish(const RangeDecoder& rc) {
    return !(rc.range < range_coding::kTop && rc.cursor == rc.limit);
}
