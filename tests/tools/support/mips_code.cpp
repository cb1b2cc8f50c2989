/*
 * Walks big-endian 32-bit instruction words in order, remembers the upper half that each lui
 * loads, and collects the addresses formed with later 16-bit immediates.
 */
#include "support/mips_code.h"

#include <algorithm>

std::set<uint32_t> addresses_in_code(const std::vector<uint8_t>& image, uint32_t code_end) {
    std::set<uint32_t> found;
    // -1 marks a register without a lui so far; 64 bits keep it distinct from upper halves such as
    // 0x80060000.
    int64_t high[32];
    std::fill(high, high + 32, -1);
    for (uint32_t at = 0; at + 4 <= code_end && at + 4 <= image.size(); at += 4) {
        const uint32_t w = uint32_t{image[at]} << 24 | uint32_t{image[at + 1]} << 16 |
                           uint32_t{image[at + 2]} << 8 | image[at + 3];
        const uint32_t op = w >> 26, rs = (w >> 21) & 31, rt = (w >> 16) & 31;
        const int32_t simm = static_cast<int16_t>(w);
        if (op == 0x0F) {  // lui
            high[rt] = static_cast<int64_t>(w & 0xFFFF) << 16;
            continue;
        }
        const bool signed_imm = op == 0x09 || (op >= 0x20 && op <= 0x2B);  // addiu, loads, stores
        if ((signed_imm || op == 0x0D) && high[rs] >= 0) {
            const uint32_t base = static_cast<uint32_t>(high[rs]);
            // ori zero-extends its immediate and the others sign-extend it: lui 0x8001 with addiu
            // -4 gives 0x8000FFFC.
            found.insert(op == 0x0D ? base | (w & 0xFFFF) : base + static_cast<uint32_t>(simm));
        }
    }
    return found;
}
