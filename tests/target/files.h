// Host helpers for the target tests: whole files. (ELF files are read with image/elf_reader.h.)
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace target {

std::vector<uint8_t> read_file(const std::string& path);

}  // namespace target
