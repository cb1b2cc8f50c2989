// Reading addresses back from big-endian MIPS code.
#pragma once

#include <stdint.h>

#include <set>
#include <vector>

// Every absolute address that the code in [0, code_end) of `image` builds from a lui and a later
// instruction with a 16-bit immediate on the same register (addiu, ori, loads and stores).
std::set<uint32_t> addresses_in_code(const std::vector<uint8_t>& image, uint32_t code_end);
