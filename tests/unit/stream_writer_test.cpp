/*
 * Checks the LZMA stream writer by decoding its output with liblzma and by reading the 13-byte
 * header directly. A generated, repeatable kernel is compressed under several settings, and the
 * decoded bytes must equal it. Further tests cover the missing end marker, the progress callback,
 * and settings that must be refused both by the checking function and by the writer itself.
 */
#include "image/stream_writer.h"

#include <gtest/gtest.h>
#include <lzma.h>

#include <string>
#include <vector>

#include "image/build_error.h"

namespace {

// Kernel-like bytes: runs of text and tables with some noise, so that matches and literals mix.
std::vector<uint8_t> sample_kernel(size_t size) {
    std::vector<uint8_t> k(size);
    // The seed must not be zero: the xorshift steps below would then yield zero forever.
    uint32_t x = 2463534242u;
    for (size_t i = 0; i < size; ++i) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        // Of every 768 bytes the first 256 are noise and the other 512 repeat the text, with its
        // letters raised by one for each 4096 bytes. At i = 4096 the block number 16 leaves 1
        // modulo 3, so the byte is 'e' + 1 = 'f'.
        k[i] = (i / 256) % 3 == 0 ? static_cast<uint8_t>(x) : static_cast<uint8_t>("kernel "[i % 7] + (i >> 12));
    }
    return k;
}

// Decodes with liblzma as an LZMA-alone file (the header's layout).
std::vector<uint8_t> decode_alone(const std::vector<uint8_t>& stream, lzma_ret* result) {
    lzma_stream strm = LZMA_STREAM_INIT;
    EXPECT_EQ(lzma_alone_decoder(&strm, UINT64_MAX), LZMA_OK);
    // Far larger than any sample decoded here, so a single lzma_code call can finish; a short or
    // damaged stream shows up in the result code.
    std::vector<uint8_t> out(64u << 20);
    strm.next_in = stream.data();
    strm.avail_in = stream.size();
    strm.next_out = out.data();
    strm.avail_out = out.size();
    *result = lzma_code(&strm, LZMA_FINISH);
    out.resize(strm.total_out);
    lzma_end(&strm);
    return out;
}

uint64_t le(const std::vector<uint8_t>& b, size_t at, int bytes) {
    uint64_t v = 0;
    // Goes from the highest byte down. For 300000 (bytes E0 93 04, then zeros) v grows from 0x04
    // to 0x0493 to 0x0493E0.
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | b[at + i];
    return v;
}

TEST(StreamWriter, HeaderWithDefaults) {
    const std::vector<uint8_t> kernel = sample_kernel(300000);
    const std::vector<uint8_t> s = image::write_stream(kernel, {});
    ASSERT_GT(s.size(), 13u);
    EXPECT_EQ(s[0], 0x6D);  // (pb 2 * 5 + lp 2) * 9 + lc 1
    EXPECT_EQ(le(s, 1, 4), 0x00800000u);
    EXPECT_EQ(le(s, 5, 8), 300000u);
}

TEST(StreamWriter, RoundTripsThroughLiblzma) {
    // Every row keeps lc + lp within 4, the encoder's limit. Three rows have a kernel larger than
    // the dictionary or reach that limit, and the last one has a single byte.
    const struct {
        uint32_t lc, lp, pb, dictionary, preset;
        size_t size;
    } table[] = {{1, 2, 2, 8u << 20, 6, 300000}, {0, 0, 0, 4096, 0, 70000},
                 {4, 0, 4, 1u << 16, 9, 200000}, {0, 4, 1, 1u << 20, 3, 100000},
                 {3, 1, 0, 8u << 20, 6, 1}};
    for (const auto& row : table) {
        const std::vector<uint8_t> kernel = sample_kernel(row.size);
        image::StreamSettings settings{row.lc, row.lp, row.pb, row.dictionary, row.preset};
        const std::vector<uint8_t> s = image::write_stream(kernel, settings);
        EXPECT_EQ(s[0], (row.pb * 5 + row.lp) * 9 + row.lc);
        EXPECT_EQ(le(s, 1, 4), row.dictionary);
        EXPECT_EQ(le(s, 5, 8), row.size);
        lzma_ret result;
        EXPECT_EQ(decode_alone(s, &result), kernel) << row.lc << row.lp << row.pb;
        EXPECT_EQ(result, LZMA_STREAM_END);
    }
}

TEST(StreamWriter, NoEndMarkerAfterTheData) {
    // A strict raw decoder that refuses an end marker takes the whole stream after the header
    // and stops at the declared size with no byte left over.
    const std::vector<uint8_t> kernel = sample_kernel(123457);
    const std::vector<uint8_t> s = image::write_stream(kernel, {});
    lzma_options_lzma options{};
    // The preset fills in the whole structure, so lc, lp and pb must be set after it. It returns
    // true on failure.
    ASSERT_FALSE(lzma_lzma_preset(&options, 6));
    options.lc = 1, options.lp = 2, options.pb = 2;
    options.ext_flags = 0;
    // A raw decoder never sees the header, so it has to be told the size here; with ext_flags at 0
    // it accepts no end marker.
    lzma_set_ext_size(options, kernel.size());
    lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream strm = LZMA_STREAM_INIT;
    ASSERT_EQ(lzma_raw_decoder(&strm, filters), LZMA_OK);
    // The 100 spare bytes let output beyond the declared size show up as a mismatch.
    std::vector<uint8_t> out(kernel.size() + 100);
    strm.next_in = s.data() + 13;
    strm.avail_in = s.size() - 13;
    strm.next_out = out.data();
    strm.avail_out = out.size();
    EXPECT_EQ(lzma_code(&strm, LZMA_FINISH), LZMA_STREAM_END);
    EXPECT_EQ(strm.avail_in, 0u);
    out.resize(strm.total_out);
    lzma_end(&strm);
    EXPECT_EQ(out, kernel);
}

TEST(StreamWriter, ReportsProgressUpToTheWholeKernel) {
    const std::vector<uint8_t> kernel = sample_kernel(3u << 20);
    uint64_t last = 0, calls = 0;
    image::write_stream(kernel, {1, 2, 2, 1u << 20, 0}, [&](uint64_t done, uint64_t total) {
        EXPECT_GE(done, last);
        EXPECT_EQ(total, kernel.size());
        last = done;
        ++calls;
    });
    EXPECT_EQ(last, kernel.size());
    EXPECT_GT(calls, 1u);
}

TEST(StreamWriter, RefusesSettings) {
    // The first two rows also exceed lc + lp <= 4, yet the range message must appear. In the 3 + 2
    // and 8 + 4 rows each value is in range by itself and only the sum is refused.
    const struct {
        image::StreamSettings settings;
        const char* message;
    } table[] = {
        {{9, 0, 2, 8u << 20, 6}, "lc 9 is out of range (0 to 8)"},
        {{0, 5, 2, 8u << 20, 6}, "lp 5 is out of range (0 to 4)"},
        {{0, 0, 5, 8u << 20, 6}, "pb 5 is out of range (0 to 4)"},
        {{3, 2, 2, 8u << 20, 6}, "liblzma's encoder takes: it encodes only lc + lp <= 4"},
        {{8, 4, 2, 8u << 20, 6}, "liblzma's encoder takes: it encodes only lc + lp <= 4"},
        {{1, 2, 2, 4095, 6}, "dictionary size 4095 is out of range"},
        {{1, 2, 2, 8u << 20, 10}, "preset 10 is out of range (0 to 9)"},
    };
    const std::vector<uint8_t> kernel = sample_kernel(1000);
    for (const auto& row : table) {
        EXPECT_NE(image::check_stream_settings(row.settings).find(row.message), std::string::npos)
            << image::check_stream_settings(row.settings);
        try {
            image::write_stream(kernel, row.settings);
            ADD_FAILURE() << "accepted: " << row.message;
        } catch (const image::BuildError& e) {
            EXPECT_NE(std::string(e.what()).find(row.message), std::string::npos) << e.what();
        }
    }
    // The accepted edges: lc + lp exactly 4 from either side, the dictionary minimum of 4096 (4095
    // is refused above), and a dictionary of 1.5 GiB.
    EXPECT_EQ(image::check_stream_settings({4, 0, 4, 4096, 0}), "");
    EXPECT_EQ(image::check_stream_settings({0, 4, 0, 1536u << 20, 9}), "");
}

}  // namespace
