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
constexpr uint32_t kLengthLow = 2;     // sixteen 3-bit trees, one per pos_state
constexpr uint32_t kLengthMid = 130;   // sixteen 3-bit trees, one per pos_state
constexpr uint32_t kLengthHigh = 258;  // one 8-bit tree
constexpr uint32_t kLengthLowBits = 3;  // the mid trees have as many
constexpr uint32_t kLengthHighBits = 8;
constexpr uint32_t kLengthLowSymbols = 1u << kLengthLowBits;
constexpr uint32_t kMatchLengthMin = 2;

constexpr uint32_t kPosSlotBits = 6;
constexpr uint32_t kLengthStates = 4;
constexpr uint32_t kStartPosModelSlot = 4;   // slots below this are the distance itself
constexpr uint32_t kEndPosModelSlot = 14;    // slots from here use direct and align bits
constexpr uint32_t kAlignBits = 4;

// First state that follows a match or a rep directly; its literals are matched literals.
constexpr uint32_t kFirstStateAfterMatch = 7;

// What the shared tree walk of a packet is decoding.
enum class Walk : uint32_t { match_length, rep_length, slot, distance };

}  // namespace

DecodeResult decode_stream(StreamProperties properties, const uint8_t* input, uint32_t input_count,
                           uint8_t* output, uint32_t declared_size, uint32_t* workspace) {
    const uint32_t lc = properties.lc;
    const uint32_t position_mask = (1u << properties.pb) - 1;
    const uint32_t literal_position_mask = (1u << properties.lp) - 1;
    const uint32_t previous_shift = 8 - lc;

    uint32_t* const probs = workspace;
    const uint32_t cells = memory_map::workspace_words(lc, properties.lp);
    for (uint32_t i = 0; i < cells; ++i) probs[i] = range_coding::kInitialProbability;

    RangeDecoder rc;
    if (!range_decoder_start(rc, input, input + input_count)) return DecodeResult::data_error;

    uint32_t state = 0;
    uint32_t rep0 = 1;
    // rep1, rep2 and rep3, used far less than rep0, in memory rather than in registers.
    uint32_t older_reps[3];
    for (uint32_t& rep : older_reps) rep = 1;
    uint32_t previous_byte = 0;
    uint32_t position = 0;

    while (position < declared_size) {
        const uint32_t pos_state = position & position_mask;
        uint32_t bit;
        if (!decode_bit(rc, probs + IsMatch + (state << 4) + pos_state, bit)) {
            return DecodeResult::data_error;
        }

        // The trees of a match or rep (length, slot, distance bits) all go through the one walk
        // further below: `tree` is the block of cells, `symbol` the node to go on from and
        // `top` the node count that ends it.
        uint32_t* tree;
        uint32_t symbol = 1;
        uint32_t top;
        Walk walk;
        uint32_t length;

        if (bit == 0) {
            // Literal. Its context ((position & mask) << lc) + (previous_byte >> (8 - lc)),
            // in one shift.
            const uint32_t context =
                (((position & literal_position_mask) << 8) | previous_byte) >> previous_shift;
            uint32_t* const block = probs + Literal + kLiteralBlockCells * context;
            if (state >= kFirstStateAfterMatch) {
                // Beside the byte at rep0 until the first bit that differs from it; the plain
                // walk goes on from there. Cells are taken by byte offset from the block, as in
                // the plain walk, and the match byte's bits are kept at the same scale. On a
                // host this walk goes on over all eight bits instead, which spares a mispredicted
                // branch at the difference: `beside` is 0x100 (at that scale) while the bits
                // agree and 0 from the first difference on, which gives the plain walk's cells.
                uint8_t* const base = reinterpret_cast<uint8_t*>(block);
                uint32_t match = static_cast<uint32_t>(output[position - rep0]) << 2;
                uint32_t beside = 0x100 << 2;
                uint32_t offset = 1 << 2;
                do {
                    match <<= 1;
                    const uint32_t match_bit = match & beside;
                    uint32_t* const cell =
                        reinterpret_cast<uint32_t*>(base + beside + match_bit + offset);
                    if (!decode_bit(rc, cell, bit)) return DecodeResult::data_error;
                    offset = (offset << 1) + (bit << 2);
                    if constexpr (range_coding::kBranchOnBits) {
                        if (bit * (0x100 << 2) != match_bit) break;
                    } else {
                        beside &= (0u - bit) ^ ~match_bit;
                    }
                } while (offset < (0x100 << 2));
                symbol = offset >> 2;
            }
            if (!decode_tree_walk(rc, block, symbol, 0x100)) return DecodeResult::data_error;
            previous_byte = symbol & 0xFF;
            output[position] = static_cast<uint8_t>(previous_byte);
            ++position;
            state = state < 4 ? 0 : (state < 10 ? state - 3 : state - 6);
            continue;
        }
        // Match or rep.
        if (!decode_bit(rc, probs + IsRep + state, bit)) return DecodeResult::data_error;
        uint32_t* coder;
        if (bit == 0) {
            // Match.
            older_reps[2] = older_reps[1];
            older_reps[1] = older_reps[0];
            older_reps[0] = rep0;
            coder = probs + LenCoder;
            walk = Walk::match_length;
            state = state < kFirstStateAfterMatch ? 7 : 10;
        } else {
            // The rep decisions, through one bit below: IsRepG0 (step 0); after its 0,
            // IsRep0Long (step 1); after its 1, IsRepG1 (step 2) and after a 1 there,
            // IsRepG2 (step 3).
            uint32_t step = 0;
            uint32_t* cell = probs + IsRepG0 + state;
            for (;;) {
                if (!decode_bit(rc, cell, bit)) return DecodeResult::data_error;
                if (step == 1) break;
                if (bit == 0) {
                    if (step != 0) break;
                    step = 1;
                    cell = probs + IsRep0Long + (state << 4) + pos_state;
                } else {
                    if (step == 3) break;
                    step = step == 0 ? 2 : 3;
                    cell = probs + IsRepG0 + kStates * (step - 1) + state;
                }
            }
            if (step == 1) {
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
                // rep1, rep2 or rep3 (step 2 with 0, step 3 with 0 or 1) comes to the
                // front, the ones before it move down by one.
                const uint32_t chosen = step - 1 + bit;
                const uint32_t distance = older_reps[chosen - 1];
                for (uint32_t i = chosen - 1; i != 0; --i) older_reps[i] = older_reps[i - 1];
                older_reps[0] = rep0;
                rep0 = distance;
            }
            // Long rep.
            coder = probs + RepLenCoder;
            walk = Walk::rep_length;
            state = state < kFirstStateAfterMatch ? 8 : 11;
        }
        // The length: choice and choice 2 pick the low, mid or high tree (k = 0, 1, 2),
        // counted on from 8k.
        uint32_t k = 0;
        do {
            if (!decode_bit(rc, coder + kLengthChoice + k, bit)) {
                return DecodeResult::data_error;
            }
            if (bit == 0) break;
        } while (++k < 2);
        length = kLengthLowSymbols * k;
        if (k < 2) {
            tree = coder + kLengthLow + (kLengthMid - kLengthLow) * k +
                   pos_state * kLengthLowSymbols;
            top = kLengthLowSymbols;
        } else {
            tree = coder + kLengthHigh;
            top = 1u << kLengthHighBits;
        }

        uint32_t distance = 0;
        uint32_t reverse_count = 0;
        for (;;) {
            if (!decode_tree_walk(rc, tree, symbol, top)) return DecodeResult::data_error;
            symbol -= top;
            if (walk == Walk::rep_length) break;
            if (walk == Walk::match_length) {
                // The distance slot, under the tree of the length state min(length, 3).
                length += symbol;
                const uint32_t length_state = length < kLengthStates ? length : kLengthStates - 1;
                tree = probs + PosSlot + (length_state << kPosSlotBits);
                top = 1u << kPosSlotBits;
                walk = Walk::slot;
            } else if (walk == Walk::slot) {
                const uint32_t slot = symbol;
                if (slot < kStartPosModelSlot) {
                    distance = slot;
                    break;
                }
                reverse_count = (slot >> 1) - 1;
                distance = (2 | (slot & 1)) << reverse_count;
                if (slot < kEndPosModelSlot) {
                    tree = probs + SpecPos + distance - slot - 1;
                } else {
                    uint32_t middle;
                    if (!decode_direct_bits(rc, reverse_count - kAlignBits, middle)) {
                        return DecodeResult::data_error;
                    }
                    distance += middle << kAlignBits;
                    tree = probs + Align;
                    reverse_count = kAlignBits;
                }
                top = 1u << reverse_count;
                walk = Walk::distance;
            } else {
                distance += reverse_bits(symbol, reverse_count);
                break;
            }
            symbol = 1;
        }

        if (walk == Walk::rep_length) {
            length += symbol;
        } else {
            rep0 = distance + 1;
            if (rep0 == 0) break;  // the end marker
        }

        // Copy of a match or long rep, in increasing position from the bytes already written,
        // so that a distance below the count repeats bytes that the copy itself has just
        // written. Whatever does not fit under the declared size is dropped.
        if (rep0 > position) return DecodeResult::data_error;
        uint32_t count = length + kMatchLengthMin;
        const uint32_t room = declared_size - position;
        if (count > room) count = room;
        uint8_t* destination = output + position;
        const uint8_t* source = destination - rep0;
        position += count;
        // From a distance of 4 on, no group of 4 reads a byte of its own: 4 go at once.
        if (rep0 >= 4) {
            for (; count >= 4; count -= 4) {
                uint32_t group;
                __builtin_memcpy(&group, source, 4);
                __builtin_memcpy(destination, &group, 4);
                source += 4;
                destination += 4;
            }
        }
        for (; count != 0; --count) *destination++ = *source++;
        previous_byte = destination[-1];
    }

    return range_decoder_finish(rc) ? DecodeResult::success : DecodeResult::data_error;
}
