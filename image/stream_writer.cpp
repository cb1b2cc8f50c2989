#include "image/stream_writer.h"

#include <lzma.h>

#include <stdio.h>

#include <algorithm>

#include "image/build_error.h"
#include "image/stream_header.h"

namespace image {

namespace {

// Frees the encoder's memory on every way out of write_stream(), exceptions included.
// LZMA_STREAM_INIT makes lzma_end() valid even if the encoder was never set up.
class Encoder {
public:
    ~Encoder() { lzma_end(&strm_); }
    lzma_stream* get() { return &strm_; }

private:
    lzma_stream strm_ = LZMA_STREAM_INIT;
};

// liblzma's options for the preset, its dictionary included.
lzma_options_lzma preset_options(uint32_t preset) {
    lzma_options_lzma options;
    if (lzma_lzma_preset(&options, preset))
        throw BuildError("liblzma has no preset " + std::to_string(preset));
    return options;
}

bool outside(const SettingRange& range, uint32_t value) {
    return value < range.min || value > range.max;
}

std::string mib(uint64_t bytes) {
    char text[32];
    snprintf(text, sizeof text, "%.1f MiB", bytes / (1024.0 * 1024.0));
    return text;
}

}  // namespace

std::string out_of_range(const SettingRange& range, const std::string& value) {
    return std::string(range.name) + " " + value + " is out of range (" +
           std::to_string(range.min) + " to " + std::to_string(range.max) + range.unit + ")";
}

std::string check_stream_settings(const StreamSettings& s) {
    if (outside(kLcRange, s.lc)) return out_of_range(kLcRange, std::to_string(s.lc));
    if (outside(kLpRange, s.lp)) return out_of_range(kLpRange, std::to_string(s.lp));
    if (outside(kPbRange, s.pb)) return out_of_range(kPbRange, std::to_string(s.pb));
    if (s.lc + s.lp > kMaxEncodableLcPlusLp)
        return "lc " + std::to_string(s.lc) + " + lp " + std::to_string(s.lp) +
               " is more than liblzma's encoder takes: it encodes only lc + lp <= " +
               std::to_string(kMaxEncodableLcPlusLp) + " (the loader itself decodes up to lc " +
               std::to_string(kMaxLiteralContextBits) + ", lp " +
               std::to_string(kMaxLiteralPositionBits) + ")";
    if (outside(kDictionaryRange, s.dictionary_size))
        return out_of_range(kDictionaryRange, std::to_string(s.dictionary_size));
    if (outside(kPresetRange, s.preset))
        return out_of_range(kPresetRange, std::to_string(s.preset));
    return {};
}

uint32_t preset_dictionary_size(uint32_t preset) { return preset_options(preset).dict_size; }

std::vector<uint8_t> write_stream(const std::vector<uint8_t>& kernel,
                                  const StreamSettings& settings,
                                  const StreamProgress& progress) {
    const std::string refused = check_stream_settings(settings);
    if (!refused.empty()) throw BuildError(refused);

    lzma_options_lzma options = preset_options(settings.preset);
    options.lc = settings.lc;
    options.lp = settings.lp;
    options.pb = settings.pb;
    options.dict_size = settings.dictionary_size;
    options.ext_flags = 0;  // LZMA1EXT: no end marker, the header carries the size
    options.ext_size_low = 0;
    options.ext_size_high = 0;
    lzma_filter filters[] = {
        {settings.end_marker ? LZMA_FILTER_LZMA1 : LZMA_FILTER_LZMA1EXT, &options},
        {LZMA_VLI_UNKNOWN, nullptr}};

    Encoder encoder;
    lzma_stream* strm = encoder.get();
    // The match finder's tables come with the dictionary: a large one may not fit in memory.
    lzma_ret ret = lzma_raw_encoder(strm, filters);
    if (ret == LZMA_MEM_ERROR) {
        const uint64_t needed = lzma_raw_encoder_memusage(filters);
        throw EncoderError("the encoder ran out of memory: with a dictionary of " +
                           std::to_string(settings.dictionary_size) + " bytes (" +
                           mib(settings.dictionary_size) + "), liblzma's encoder needs " +
                           std::to_string(needed) + " bytes (" + mib(needed) + ")");
    }
    if (ret != LZMA_OK)
        throw EncoderError("liblzma refused the encoder settings (error " + std::to_string(ret) +
                           ")");

    std::vector<uint8_t> out;
    out.reserve(StreamHeader::kSize + kernel.size() + kernel.size() / 16 + 4096);
    const StreamHeader header =
        stream_header({settings.lc, settings.lp, settings.pb}, settings.dictionary_size,
                      kernel.size());
    out.assign(header.bytes, header.bytes + StreamHeader::kSize);

    constexpr size_t kChunk = 256u << 10;
    size_t fed = 0;
    if (progress) progress(0, kernel.size());
    std::vector<uint8_t> buffer(1u << 20);
    for (;;) {
        if (strm->avail_in == 0 && fed < kernel.size()) {
            const size_t n = std::min(kChunk, kernel.size() - fed);
            strm->next_in = kernel.data() + fed;
            strm->avail_in = n;
            fed += n;
        }
        const lzma_action action = fed == kernel.size() ? LZMA_FINISH : LZMA_RUN;
        strm->next_out = buffer.data();
        strm->avail_out = buffer.size();
        ret = lzma_code(strm, action);
        out.insert(out.end(), buffer.data(), buffer.data() + (buffer.size() - strm->avail_out));
        if (progress) progress(strm->total_in, kernel.size());
        if (ret == LZMA_STREAM_END) break;
        if (ret != LZMA_OK)
            throw EncoderError("liblzma failed while compressing (error " +
                               std::to_string(ret) + ")");
    }
    return out;
}

}  // namespace image
