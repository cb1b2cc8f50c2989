/*
 * Turns a kernel into a stream in one pass: the settings are checked, liblzma's raw encoder is set
 * up, and its output is collected behind a header. The raw encoder writes no header of its own, so
 * write_stream() makes one from the same settings that it gives the encoder. Failures at any step
 * leave as a BuildError, and no partial stream is returned.
 */
#include "image/stream_writer.h"

#include <lzma.h>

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

}  // namespace

std::string check_stream_settings(const StreamSettings& s) {
    if (s.lc > kMaxLiteralContextBits)
        return "lc " + std::to_string(s.lc) + " is out of range (0 to " +
               std::to_string(kMaxLiteralContextBits) + ")";
    if (s.lp > kMaxLiteralPositionBits)
        return "lp " + std::to_string(s.lp) + " is out of range (0 to " +
               std::to_string(kMaxLiteralPositionBits) + ")";
    if (s.pb > kMaxPositionBits)
        return "pb " + std::to_string(s.pb) + " is out of range (0 to " +
               std::to_string(kMaxPositionBits) + ")";
    // Both values passed their own limits above, so the sum cannot wrap. For example lc 3 with lp
    // 2 is refused here, though each is in range by itself.
    if (s.lc + s.lp > kMaxEncodableLcPlusLp)
        return "lc " + std::to_string(s.lc) + " + lp " + std::to_string(s.lp) +
               " is more than liblzma's encoder takes: it encodes only lc + lp <= " +
               std::to_string(kMaxEncodableLcPlusLp) + " (the loader itself decodes up to lc " +
               std::to_string(kMaxLiteralContextBits) + ", lp " +
               std::to_string(kMaxLiteralPositionBits) + ")";
    if (s.dictionary_size < kMinDictionarySize || s.dictionary_size > kMaxDictionarySize)
        return "dictionary size " + std::to_string(s.dictionary_size) +
               " is out of range (" + std::to_string(kMinDictionarySize) + " to " +
               std::to_string(kMaxDictionarySize) + " bytes)";
    // The limit also keeps out liblzma's flag bits, such as LZMA_PRESET_EXTREME, which share this
    // number with the level.
    if (s.preset > kMaxPreset)
        return "preset " + std::to_string(s.preset) + " is out of range (0 to " +
               std::to_string(kMaxPreset) + ")";
    return {};
}

std::vector<uint8_t> write_stream(const std::vector<uint8_t>& kernel,
                                  const StreamSettings& settings,
                                  const StreamProgress& progress) {
    const std::string refused = check_stream_settings(settings);
    if (!refused.empty()) throw BuildError(refused);

    lzma_options_lzma options;
    // The preset fills in the whole structure, so it must come before the settings below, which
    // would otherwise be overwritten. A true result means failure.
    if (lzma_lzma_preset(&options, settings.preset))
        throw BuildError("liblzma has no preset " + std::to_string(settings.preset));
    options.lc = settings.lc;
    options.lp = settings.lp;
    options.pb = settings.pb;
    options.dict_size = settings.dictionary_size;
    options.ext_flags = 0;  // LZMA1EXT: no end marker, the header carries the size
    options.ext_size_low = 0;
    options.ext_size_high = 0;
    // The plain LZMA1 filter ends its data with a marker; the EXT variant does so only if
    // ext_flags asks for it. The LZMA_VLI_UNKNOWN entry ends the list.
    lzma_filter filters[] = {
        {settings.end_marker ? LZMA_FILTER_LZMA1 : LZMA_FILTER_LZMA1EXT, &options},
        {LZMA_VLI_UNKNOWN, nullptr}};

    Encoder encoder;
    lzma_stream* strm = encoder.get();
    lzma_ret ret = lzma_raw_encoder(strm, filters);
    if (ret != LZMA_OK)
        throw BuildError("liblzma refused the encoder settings (error " + std::to_string(ret) +
                         ")");

    std::vector<uint8_t> out;
    // Room for data that hardly shrinks, to avoid copying while `out` grows: a 16 MiB kernel
    // reserves 17 MiB and 4109 bytes. It is no limit, as the inserts below can still enlarge the
    // vector.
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
        // New input is handed over only when the last piece is used up. A 600 KiB kernel goes in
        // as 256, 256 and 88 KiB.
        if (strm->avail_in == 0 && fed < kernel.size()) {
            const size_t n = std::min(kChunk, kernel.size() - fed);
            strm->next_in = kernel.data() + fed;
            strm->avail_in = n;
            fed += n;
        }
        // LZMA_FINISH starts in the turn that hands over the last piece and stays, because `fed`
        // no longer changes; liblzma allows no return to LZMA_RUN. An empty kernel finishes from
        // the first turn.
        const lzma_action action = fed == kernel.size() ? LZMA_FINISH : LZMA_RUN;
        strm->next_out = buffer.data();
        strm->avail_out = buffer.size();
        ret = lzma_code(strm, action);
        // The buffer is offered afresh each turn, so its used part is its size less avail_out.
        // That may be nothing while the encoder is still gathering input.
        out.insert(out.end(), buffer.data(), buffer.data() + (buffer.size() - strm->avail_out));
        if (progress) progress(strm->total_in, kernel.size());
        if (ret == LZMA_STREAM_END) break;
        if (ret != LZMA_OK)
            throw BuildError("liblzma failed while compressing (error " + std::to_string(ret) +
                             ")");
    }
    return out;
}

}  // namespace image
