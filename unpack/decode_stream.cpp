// LZMA stream decoding in one call: the bytes already written to the output area are the
// dictionary, and every bit is drawn through the range decoder, whose operations stand expanded
// inside the loop below.
#include "unpack/decode_stream.h"

#include <stdint.h>

#include "image/memory_map.h"
#include "unpack/range_decoder.h"

namespace {

constexpr uint32_t kStates = 12;
constexpr uint32_t kPositionStatesMax = 16;
constexpr uint32_t kPosSlotBits = 6;
constexpr uint32_t kLengthStates = 4;

// Sections of the probability table, as indices of their first cell.
constexpr uint32_t IsMatch = 0;
constexpr uint32_t IsRep = IsMatch + kStates * kPositionStatesMax;
constexpr uint32_t IsRepG0 = IsRep + kStates;
constexpr uint32_t IsRepG1 = IsRepG0 + kStates;
constexpr uint32_t IsRepG2 = IsRepG1 + kStates;
constexpr uint32_t IsRep0Long = IsRepG2 + kStates;
constexpr uint32_t PosSlot = IsRep0Long + kStates * kPositionStatesMax;
constexpr uint32_t SpecPos = PosSlot + (kLengthStates << kPosSlotBits);
constexpr uint32_t Align = SpecPos + 114;
constexpr uint32_t LenCoder = Align + 16;
constexpr uint32_t RepLenCoder = LenCoder + 514;
constexpr uint32_t Literal = RepLenCoder + 514;

static_assert(IsRep0Long == 240 && PosSlot == 432 && SpecPos == 688 && Align == 802 &&
              LenCoder == 818 && RepLenCoder == 1332 && Literal == 1846);
static_assert(Literal == memory_map::kWorkspaceFixedWords);

// A length coder, by offset from its first cell.
constexpr uint32_t kLengthChoice = 0;
constexpr uint32_t kLengthLow = 2;     // sixteen 3-bit trees, one per pos_state
constexpr uint32_t kLengthMid = 130;   // sixteen 3-bit trees, one per pos_state
constexpr uint32_t kLengthHigh = 258;  // one 8-bit tree
constexpr uint32_t kLengthLowBits = 3;  // the mid trees have as many
constexpr uint32_t kLengthHighBits = 8;
constexpr uint32_t kLengthLowSymbols = 1u << kLengthLowBits;
constexpr uint32_t kMatchLengthMin = 2;

constexpr uint32_t kStartPosModelSlot = 4;   // slots below this are the distance itself
constexpr uint32_t kEndPosModelSlot = 14;    // slots from here use direct and align bits
constexpr uint32_t kAlignBits = 4;

// The state machine. States from kFirstStateAfterMatch on follow a match or a rep directly;
// their literals are matched literals.
constexpr uint32_t kFirstStateAfterMatch = 7;

// The state after a match, a long rep or a short rep, from a state below kFirstStateAfterMatch
// and from one at or above it.
struct NextState {
    uint32_t after_literal_states;
    uint32_t after_match_states;
};
constexpr NextState kAfterMatch{7, 10};
constexpr NextState kAfterRep{8, 11};
constexpr NextState kAfterShortRep{9, 11};

constexpr uint32_t next_state(uint32_t state, NextState next) {
    return state < kFirstStateAfterMatch ? next.after_literal_states : next.after_match_states;
}

// The state after a literal: 0 from the first four states, three back from the next six, and
// six back from the last two.
constexpr uint32_t state_after_literal(uint32_t state) {
    return state < 4 ? 0 : (state < 10 ? state - 3 : state - 6);
}
static_assert(state_after_literal(3) == 0 && state_after_literal(4) == 1 &&
              state_after_literal(9) == 6 && state_after_literal(10) == 4 &&
              state_after_literal(kStates - 1) == 5);

// The cell of a decision kept for every state and pos_state (IsMatch, IsRep0Long): the
// section's cell state × 16 + pos_state.
constexpr uint32_t* state_cell(uint32_t* section, uint32_t state, uint32_t pos_state) {
    return section + state * kPositionStatesMax + pos_state;
}

// A literal block: the plain walk's tree of 0x100 nodes, then, from 0x100 on, the cells beside
// a match byte's 0 bits and from 0x200 on those beside its 1 bits.
constexpr uint32_t kLiteralTop = 0x100;
constexpr uint32_t kLiteralBlockCells = 3 * kLiteralTop;
static_assert(kLiteralBlockCells == memory_map::kWorkspaceWordsPerLiteralContext);

// What the shared tree walk of a packet is decoding.
enum class Walk : uint32_t { match_length, rep_length, slot, distance };

// The first steps of a matched literal: beside the match byte's bits, from bit 7 down, until
// the first bit that differs from it. `symbol` is then the node from which the plain walk goes
// on (0x100 or more when all eight bits agreed). Like the tree walks, it counts nodes as byte
// offsets of their cells, and keeps the match byte's bits at that scale.
[[nodiscard]] __attribute__((always_inline)) inline bool decode_matched_literal_start(
    RangeDecoder& rc, uint32_t* block, uint32_t match_byte, uint32_t& symbol) {
    using range_coding::kCell;
    uint8_t* const base = reinterpret_cast<uint8_t*>(block);
    constexpr uint32_t kTop = kLiteralTop * kCell;
    uint32_t match = match_byte * kCell;
    uint32_t offset = 1 * kCell;
    do {
        match <<= 1;
        const uint32_t match_bit = match & kTop;
        uint32_t bit;
        if (!decode_bit(rc, reinterpret_cast<uint32_t*>(base + kTop + match_bit + offset), bit)) {
            return false;
        }
        offset = (offset << 1) + bit * kCell;
        if (bit * kTop != match_bit) break;
    } while (offset < kTop);
    symbol = offset / kCell;
    return true;
}

// Copies count bytes from distance bytes back, in increasing position, so that a distance below
// the count repeats bytes that the copy itself has just written. From a distance of 4 on, no
// group of 4 reads a byte of its own: 4 go at once. Returns the last byte written.
__attribute__((always_inline)) inline uint32_t copy_match(uint8_t* destination, uint32_t distance,
                                                          uint32_t count) {
    const uint8_t* source = destination - distance;
    if (distance >= 4) {
        for (; count >= 4; count -= 4) {
            uint32_t group;
            __builtin_memcpy(&group, source, 4);
            __builtin_memcpy(destination, &group, 4);
            source += 4;
            destination += 4;
        }
    }
    for (; count != 0; --count) *destination++ = *source++;
    return destination[-1];
}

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
        if (!decode_bit(rc, state_cell(probs + IsMatch, state, pos_state), bit)) {
            return DecodeResult::data_error;
        }

        // The trees of a match or rep (length, slot, distance bits) all go through the one walk
        // further below, one copy of its code instead of four: `tree` is the block of cells,
        // `symbol` the node to go on from and `top` the node count that ends it.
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
            if (state >= kFirstStateAfterMatch &&
                !decode_matched_literal_start(rc, block, output[position - rep0], symbol)) {
                return DecodeResult::data_error;
            }
            if (!decode_tree_walk(rc, block, symbol, kLiteralTop)) return DecodeResult::data_error;
            previous_byte = symbol & 0xFF;
            output[position] = static_cast<uint8_t>(previous_byte);
            ++position;
            state = state_after_literal(state);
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
            state = next_state(state, kAfterMatch);
        } else {
            // The rep decisions, through one bit below (one expansion of decode_bit instead of
            // four, for size): IsRepG0 (step 0); after its 0, IsRep0Long (step 1); after its 1,
            // IsRepG1 (step 2) and after a 1 there, IsRepG2 (step 3).
            uint32_t step = 0;
            uint32_t* cell = probs + IsRepG0 + state;
            for (;;) {
                if (!decode_bit(rc, cell, bit)) return DecodeResult::data_error;
                if (step == 1) break;
                if (bit == 0) {
                    if (step != 0) break;
                    step = 1;
                    cell = state_cell(probs + IsRep0Long, state, pos_state);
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
                    state = next_state(state, kAfterShortRep);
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
            state = next_state(state, kAfterRep);
        }
        // The length: choice and choice 2, through one bit (for size), pick the low, mid or high
        // tree (k = 0, 1, 2), counted on from 8k.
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

        // Copy of a match or long rep. Whatever does not fit under the declared size is dropped.
        if (rep0 > position) return DecodeResult::data_error;
        uint32_t count = length + kMatchLengthMin;
        const uint32_t room = declared_size - position;
        if (count > room) count = room;
        uint8_t* const destination = output + position;
        position += count;
        previous_byte = copy_match(destination, rep0, count);
    }

    return range_decoder_finish(rc) ? DecodeResult::success : DecodeResult::data_error;
}
