// The stream writer: compresses a kernel into the loader's stream, the 13-byte header of
// stream_header.h followed by LZMA1 data without an end marker, made with liblzma's encoder. It
// is the one writer of streams: the tests and benchmarks take theirs from it too.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "image/build_error.h"
#include "image/stream_header.h"

namespace image {

struct StreamSettings {
    uint32_t lc = 1;
    uint32_t lp = 2;
    uint32_t pb = 2;
    uint32_t dictionary_size = 8u << 20;
    uint32_t preset = 6;  // liblzma preset level, 0 to 9
    // Images carry none (the header has the size); tests make streams with one as well.
    bool end_marker = false;
};

// liblzma encodes LZMA1 only with lc + lp up to this; the loader decodes more.
inline constexpr uint32_t kMaxEncodableLcPlusLp = 4;
inline constexpr uint32_t kMinDictionarySize = 4096;
inline constexpr uint32_t kMaxDictionarySize = 1536u << 20;
inline constexpr uint32_t kMaxPreset = 9;

// The values that one setting takes on its own; lc + lp is bounded apart.
struct SettingRange {
    const char* name;  // as the refusals call it
    uint32_t min;
    uint32_t max;
    const char* unit;  // after the range: "" or " bytes"
};
inline constexpr SettingRange kLcRange{"lc", 0, kMaxLiteralContextBits, ""};
inline constexpr SettingRange kLpRange{"lp", 0, kMaxLiteralPositionBits, ""};
inline constexpr SettingRange kPbRange{"pb", 0, kMaxPositionBits, ""};
inline constexpr SettingRange kDictionaryRange{"dictionary size", kMinDictionarySize,
                                               kMaxDictionarySize, " bytes"};
inline constexpr SettingRange kPresetRange{"preset", 0, kMaxPreset, ""};

// The refusal of `value`, as it was given, for the setting: "lc 9 is out of range (0 to 8)".
std::string out_of_range(const SettingRange& range, const std::string& value);

// Why the settings cannot be used (one line), or an empty text if they can.
std::string check_stream_settings(const StreamSettings& settings);

// The dictionary size that liblzma's preset (0 to kMaxPreset) comes with.
uint32_t preset_dictionary_size(uint32_t preset);

// liblzma could not make the stream (out of memory, or failed); the message names no file: the
// caller knows the kernel's.
class EncoderError : public BuildError {
public:
    using BuildError::BuildError;
};

// Called while compressing with the bytes taken so far and the total.
using StreamProgress = std::function<void(uint64_t done, uint64_t total)>;

// The complete stream for `kernel`: the header with the true size, then the range-coded data.
// Throws BuildError if the settings are refused, EncoderError if the encoder fails.
std::vector<uint8_t> write_stream(const std::vector<uint8_t>& kernel,
                                  const StreamSettings& settings,
                                  const StreamProgress& progress = {});

}  // namespace image
