// LZMA stream decoding in one call: the bytes already written to the output area are the
// dictionary, and every bit is drawn through the range decoder, whose operations stand expanded
// inside the loop below.
#include "unpack/decode_stream.h"

#include <stdint.h>

#include "image/memory_map.h"
#include "unpack/range_decoder.h"

namespace {

// Sections of the probability table, as indices of its first cell.
constexpr uint32_t kStates = 12;
constexpr uint32_t kPositionStatesMax = 16;
constexpr uint32_t IsMatch = 0;
constexpr uint32_t IsRep = IsMatch + kStates * kPositionStatesMax;  // 192
constexpr uint32_t IsRepG0 = IsRep + kStates;                       // 204
constexpr uint32_t IsRepG1 = IsRepG0 + kStates;                     // 216
constexpr uint32_t IsRepG2 = IsRepG1 + kStates;                     // 228
constexpr uint32_t IsRep0Long = IsRepG2 + kStates;                  // 240
constexpr uint32_t PosSlot = IsRep0Long + kStates * kPositionStatesMax;  // 432
constexpr uint32_t SpecPos = PosSlot + 4 * 64;                           // 688
constexpr uint32_t Align = SpecPos + 114;                                // 802
constexpr uint32_t LenCoder = Align + 16;                                // 818
constexpr uint32_t RepLenCoder = LenCoder + 514;                         // 1332
constexpr uint32_t Literal = RepLenCoder + 514;                          // 1846

static_assert(IsRep0Long == 240 && PosSlot == 432 && SpecPos == 688 && Align == 802 &&
              LenCoder == 818 && RepLenCoder == 1332 && Literal == 1846);
static_assert(Literal == memory_map::kWorkspaceFixedWords);

constexpr uint32_t kLiteralBlockCells = 0x300;
static_assert(kLiteralBlockCells == memory_map::kWorkspaceWordsPerLiteralContext);

// A length coder, by offset from its first cell.
constexpr uint32_t kLengthChoice = 0;
constexpr uint32_t kLengthChoice2 = 1;
constexpr uint32_t kLengthLow = 2;     // sixteen 3-bit trees, one per pos_state
constexpr uint32_t kLengthMid = 130;   // sixteen 3-bit trees, one per pos_state
constexpr uint32_t kLengthHigh = 258;  // one 8-bit tree
constexpr uint32_t kLengthLowBits = 3;
constexpr uint32_t kLengthMidBits = 3;
constexpr uint32_t kLengthHighBits = 8;
constexpr uint32_t kLengthLowSymbols = 1u << kLengthLowBits;
constexpr uint32_t kLengthMidSymbols = 1u << kLengthMidBits;
constexpr uint32_t kMatchLengthMin = 2;

constexpr uint32_t kPosSlotBits = 6;
constexpr uint32_t kLengthStates = 4;
constexpr uint32_t kStartPosModelSlot = 4;   // slots below this are the distance itself
constexpr uint32_t kEndPosModelSlot = 14;    // slots from here use direct and align bits
constexpr uint32_t kAlignBits = 4;

// First state that follows a match or a rep directly; its literals are matched literals.
constexpr uint32_t kFirstStateAfterMatch = 7;

// Length of a match or rep, 0 to 271, from the length coder at `coder`.
[[nodiscard]] RANGE_DECODER_INLINE bool decode_length(RangeDecoder& rc, uint32_t* coder,
                                                      uint32_t pos_state, uint32_t& length) {
    uint32_t bit;
    if (!decode_bit(rc, coder + kLengthChoice, bit)) return false;
    if (bit == 0) {
        return decode_bit_tree(rc, coder + kLengthLow + pos_state * kLengthLowSymbols,
                               kLengthLowBits, length);
    }
    if (!decode_bit(rc, coder + kLengthChoice2, bit)) return false;
    uint32_t value;
    if (bit == 0) {
        if (!decode_bit_tree(rc, coder + kLengthMid + pos_state * kLengthMidSymbols,
                             kLengthMidBits, value)) {
            return false;
        }
        length = kLengthLowSymbols + value;
        return true;
    }
    if (!decode_bit_tree(rc, coder + kLengthHigh, kLengthHighBits, value)) return false;
    length = kLengthLowSymbols + kLengthMidSymbols + value;
    return true;
}

}  // namespace

DecodeResult decode_stream(StreamProperties properties, const uint8_t* input, uint32_t input_count,
                           uint8_t* output, uint32_t declared_size, uint32_t* workspace) {
    const uint32_t lc = properties.lc;
    const uint32_t position_mask = (1u << properties.pb) - 1;
    const uint32_t literal_position_mask = (1u << properties.lp) - 1;

    uint32_t* const probs = workspace;
    const uint32_t cells = memory_map::workspace_words(lc, properties.lp);
    for (uint32_t i = 0; i < cells; ++i) probs[i] = range_coding::kInitialProbability;

    RangeDecoder rc;
    if (!range_decoder_start(rc, input, input + input_count)) return DecodeResult::data_error;

    uint32_t state = 0;
    uint32_t rep0 = 1;
    uint32_t rep1 = 1;
    uint32_t rep2 = 1;
    uint32_t rep3 = 1;
    uint32_t previous_byte = 0;
    uint32_t position = 0;

    while (position < declared_size) {
        const uint32_t pos_state = position & position_mask;
        uint32_t bit;
        if (!decode_bit(rc, probs + IsMatch + (state << 4) + pos_state, bit)) {
            return DecodeResult::data_error;
        }

        if (bit == 0) {
            // Literal.
            const uint32_t context =
                ((position & literal_position_mask) << lc) + (previous_byte >> (8 - lc));
            uint32_t* const block = probs + Literal + kLiteralBlockCells * context;
            uint32_t symbol = 1;
            if (state >= kFirstStateAfterMatch) {
                // Walk beside the byte at rep0: the cells at 0x100 + match bit + symbol until
                // the first bit that differs from the match byte, then the plain cells at
                // symbol. `offset` is 0x100 while the bits agree and 0 from the first
                // difference on, so the walk needs no branch for it.
                uint32_t match_byte = output[position - rep0];
                uint32_t offset = 0x100;
                do {
                    match_byte <<= 1;
                    const uint32_t match_bit = match_byte & offset;
                    if (!decode_bit(rc, block + offset + match_bit + symbol, bit)) {
                        return DecodeResult::data_error;
                    }
                    symbol = (symbol << 1) | bit;
                    offset &= (0u - bit) ^ ~match_bit;
                } while (symbol < 0x100);
            }
            // The plain walk, from where the matched walk left it (at 1 without one), loading
            // the cells of its next step ahead as a bit tree does.
            if (symbol < 0x100) {
                uint32_t p = block[symbol];
                while (symbol < 0x80) {
                    const uint32_t p0 = block[2 * symbol];
                    const uint32_t p1 = block[2 * symbol + 1];
                    if (!decode_bit(rc, block + symbol, p, bit)) return DecodeResult::data_error;
                    symbol = (symbol << 1) | bit;
                    p = select_by_bit(bit, p1, p0);
                }
                if (!decode_bit(rc, block + symbol, p, bit)) return DecodeResult::data_error;
                symbol = (symbol << 1) | bit;
            }
            previous_byte = symbol & 0xFF;
            output[position] = static_cast<uint8_t>(previous_byte);
            ++position;
            state = state < 4 ? 0 : (state < 10 ? state - 3 : state - 6);
            continue;
        }

        uint32_t length;
        if (!decode_bit(rc, probs + IsRep + state, bit)) return DecodeResult::data_error;
        if (bit == 0) {
            // Match.
            rep3 = rep2;
            rep2 = rep1;
            rep1 = rep0;
            if (!decode_length(rc, probs + LenCoder, pos_state, length)) {
                return DecodeResult::data_error;
            }
            const uint32_t length_state = length < kLengthStates ? length : kLengthStates - 1;
            uint32_t slot;
            if (!decode_bit_tree(rc, probs + PosSlot + (length_state << kPosSlotBits),
                                 kPosSlotBits, slot)) {
                return DecodeResult::data_error;
            }
            uint32_t distance;
            if (slot < kStartPosModelSlot) {
                distance = slot;
            } else {
                const uint32_t bits = (slot >> 1) - 1;
                distance = (2 | (slot & 1)) << bits;
                uint32_t low;
                if (slot < kEndPosModelSlot) {
                    if (!decode_reverse_bit_tree(rc, probs + SpecPos + distance - slot - 1, bits,
                                                 low)) {
                        return DecodeResult::data_error;
                    }
                } else {
                    uint32_t middle;
                    if (!decode_direct_bits(rc, bits - kAlignBits, middle)) {
                        return DecodeResult::data_error;
                    }
                    distance += middle << kAlignBits;
                    if (!decode_reverse_bit_tree(rc, probs + Align, kAlignBits, low)) {
                        return DecodeResult::data_error;
                    }
                }
                distance += low;
            }
            rep0 = distance + 1;
            if (rep0 == 0) break;  // the end marker
            state = state < kFirstStateAfterMatch ? 7 : 10;
        } else {
            if (!decode_bit(rc, probs + IsRepG0 + state, bit)) return DecodeResult::data_error;
            if (bit == 0) {
                if (!decode_bit(rc, probs + IsRep0Long + (state << 4) + pos_state, bit)) {
                    return DecodeResult::data_error;
                }
                if (bit == 0) {
                    // Short rep: one byte from rep0.
                    if (position == 0) return DecodeResult::data_error;
                    state = state < kFirstStateAfterMatch ? 9 : 11;
                    previous_byte = output[position - rep0];
                    output[position] = static_cast<uint8_t>(previous_byte);
                    ++position;
                    continue;
                }
            } else {
                uint32_t distance;
                if (!decode_bit(rc, probs + IsRepG1 + state, bit)) {
                    return DecodeResult::data_error;
                }
                if (bit == 0) {
                    distance = rep1;
                } else {
                    if (!decode_bit(rc, probs + IsRepG2 + state, bit)) {
                        return DecodeResult::data_error;
                    }
                    if (bit == 0) {
                        distance = rep2;
                    } else {
                        distance = rep3;
                        rep3 = rep2;
                    }
                    rep2 = rep1;
                }
                rep1 = rep0;
                rep0 = distance;
            }
            // Long rep.
            state = state < kFirstStateAfterMatch ? 8 : 11;
            if (!decode_length(rc, probs + RepLenCoder, pos_state, length)) {
                return DecodeResult::data_error;
            }
        }

        // Copy of a match or long rep, in increasing position, from the bytes already written:
        // a distance below the count repeats bytes that the copy itself has just written.
        // Whatever does not fit under the declared size is dropped. From a distance of 8 on,
        // no group of 8 reads a byte of its own, so groups of 8 go at once.
        if (rep0 > position) return DecodeResult::data_error;
        uint32_t count = length + kMatchLengthMin;
        const uint32_t room = declared_size - position;
        if (count > room) count = room;
        uint8_t* destination = output + position;
        const uint8_t* source = destination - rep0;
        position += count;
        if (rep0 >= 8) {
            while (count >= 8) {
                uint32_t a, b;
                __builtin_memcpy(&a, source, 4);
                __builtin_memcpy(&b, source + 4, 4);
                __builtin_memcpy(destination, &a, 4);
                __builtin_memcpy(destination + 4, &b, 4);
                source += 8;
                destination += 8;
                count -= 8;
            }
            if (count == 0) {
                previous_byte = destination[-1];
                continue;
            }
        }
        do {
            *destination++ = *source++;
        } while (--count != 0);
        previous_byte = destination[-1];
    }

    return range_decoder_finish(rc) ? DecodeResult::success : DecodeResult::data_error;
}
