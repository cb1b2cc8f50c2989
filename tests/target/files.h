// Host helpers for the target tests: whole files, and the symbols of a big-endian ELF32 file.
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

namespace target {

std::vector<uint8_t> read_file(const std::string& path);
std::map<std::string, uint32_t> elf_symbols(const std::string& path);
// The size of the named section.
uint32_t elf_section_size(const std::string& path, const std::string& name);

}  // namespace target
