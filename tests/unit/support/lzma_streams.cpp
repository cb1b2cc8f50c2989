/*
 * Builds test streams in two independent parts: a header written byte by byte, and range-coded
 * data from liblzma's raw encoder, which emits no header of its own. Because the parts are
 * separate, a test can pair data with a header that declares something else. The joined form takes
 * both from the same options, so they agree.
 */
#include "support/lzma_streams.h"

#include <lzma.h>

#include <stdexcept>
#include <string>

namespace test_support {

std::vector<uint8_t> stream_header(StreamProperties properties, uint32_t dictionary_size,
                                   uint64_t unpacked_size) {
    std::vector<uint8_t> header(StreamHeader::kSize);
    header[StreamHeader::kPropertiesOffset] = properties_byte(properties);
    for (uint32_t i = 0; i < 4; ++i) {
        header[StreamHeader::kDictionarySizeOffset + i] =
            static_cast<uint8_t>(dictionary_size >> (8 * i));
    }
    for (uint32_t i = 0; i < 8; ++i) {
        header[StreamHeader::kUnpackedSizeOffset + i] =
            static_cast<uint8_t>(unpacked_size >> (8 * i));
    }
    return header;
}

std::vector<uint8_t> lzma_encode(const std::vector<uint8_t>& data, const StreamOptions& options) {
    lzma_options_lzma lzma{};
    if (lzma_lzma_preset(&lzma, options.preset)) {
        throw std::runtime_error("liblzma: bad preset " + std::to_string(options.preset));
    }
    // These must follow the preset call, which overwrites the whole structure.
    lzma.dict_size = options.dictionary_size;
    lzma.lc = options.properties.lc;
    lzma.lp = options.properties.lp;
    lzma.pb = options.properties.pb;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &lzma}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (!options.end_marker) {
        // The plain LZMA1 filter ends its data with a marker. The extended one can leave it out,
        // but then needs the input size beforehand.
        filters[0].id = LZMA_FILTER_LZMA1EXT;
        lzma.ext_flags = 0;
        lzma_set_ext_size(lzma, data.size());
    }

    lzma_stream stream = LZMA_STREAM_INIT;
    lzma_ret ret = lzma_raw_encoder(&stream, filters);
    if (ret != LZMA_OK) {
        throw std::runtime_error("liblzma: encoder refused the options (code " +
                                 std::to_string(ret) + ")");
    }
    std::vector<uint8_t> out(data.size() + data.size() / 2 + 4096);
    stream.next_in = data.data();
    stream.avail_in = data.size();
    stream.next_out = out.data();
    stream.avail_out = out.size();
    while ((ret = lzma_code(&stream, LZMA_FINISH)) == LZMA_OK) {
        // LZMA_OK here means that the output buffer is full. The used length must be taken before
        // the resize, while avail_out still matches the old size, and next_out must be set again
        // because resizing may move the buffer. With 5596 bytes full, the buffer grows to 11192
        // and 5596 are free.
        const size_t used = out.size() - stream.avail_out;
        out.resize(out.size() * 2);
        stream.next_out = out.data() + used;
        stream.avail_out = out.size() - used;
    }
    const size_t used = out.size() - stream.avail_out;
    // Comes before the check so that the encoder's memory is released on the throwing path too.
    lzma_end(&stream);
    if (ret != LZMA_STREAM_END) {
        throw std::runtime_error("liblzma: encoding failed (code " + std::to_string(ret) + ")");
    }
    out.resize(used);
    return out;
}

std::vector<uint8_t> encode_stream(const std::vector<uint8_t>& data,
                                   const StreamOptions& options) {
    std::vector<uint8_t> stream = stream_header(options.properties, options.dictionary_size,
                                                data.size());
    const std::vector<uint8_t> coded = lzma_encode(data, options);
    stream.insert(stream.end(), coded.begin(), coded.end());
    return stream;
}

}  // namespace test_support
