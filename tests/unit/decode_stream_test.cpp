/*
 * Tests decode_stream on streams whose decoded bytes are known. Some come from liblzma through
 * image::write_stream; others come from a test encoder, which also covers properties liblzma does
 * not take and packet sequences scripted one by one, invalid ones included. Nearly all tests go
 * through decode_guarded, which places the buffers against guard pages and returns the result with
 * the whole output area, so that both wrong bytes and stray writes show. decode_stream gets its
 * properties and sizes as arguments, so the header is cut off a written stream first. The later
 * tests shorten or alter streams to pin down how much input the decoder needs.
 */
#include "unpack/decode_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "image/memory_map.h"
#include "image/stream_writer.h"
#include "support/guarded_buffer.h"
#include "support/sample_data.h"
#include "support/test_range_encoder.h"

using test_support::GuardedBuffer;
using test_support::TestStreamEncoder;

namespace {

// An output byte that still has this value counts as not written. A decoded 0xA5 looks the same,
// so tests that rely on the difference must allow for that or keep the value out of their data.
constexpr uint8_t kUntouched = 0xA5;

struct Decoded {
    DecodeResult result;
    std::vector<uint8_t> output;  // the whole output area afterwards
};

// Decodes `data` (the range-coded data, no header) with input, output area and workspace each
// right before a guard page: a read past the input, a write past output_size bytes or past the
// table faults. The output area starts out as kUntouched bytes, the workspace as garbage.
Decoded decode_guarded(StreamProperties properties, const std::vector<uint8_t>& data,
                       uint32_t declared_size, size_t output_size) {
    GuardedBuffer input(data);
    GuardedBuffer output(output_size);
    std::memset(output.data(), kUntouched, output_size);
    // The table size is in 32-bit cells, hence the factor 4 for bytes; the same properties must go
    // to decode_stream, or the guard page would not sit at the end of its table.
    GuardedBuffer workspace(4 * size_t{memory_map::workspace_words(properties.lc, properties.lp)});
    std::memset(workspace.data(), 0xEE, workspace.size());
    // declared_size is what the decoder is told and output_size is the memory that exists. A test
    // may declare 0xFFFFFFFF for a small area, and then the end marker or a data error has to stop
    // the decoder before the guard page.
    const DecodeResult result =
        decode_stream(properties, input.data(), static_cast<uint32_t>(data.size()), output.data(),
                      declared_size, reinterpret_cast<uint32_t*>(workspace.data()));
    // The bytes are copied out because the guarded buffers are local to this call.
    return {result, std::vector<uint8_t>(output.data(), output.end())};
}

// The stream must be at least StreamHeader::kSize bytes long, or the start would lie beyond the
// end.
std::vector<uint8_t> without_header(const std::vector<uint8_t>& stream) {
    return std::vector<uint8_t>(stream.begin() + StreamHeader::kSize, stream.end());
}

// Builds a test name from letters, digits and underscores, the characters gtest allows there: {3,
// 0, 2} gives "lc3_lp0_pb2". Names within a suite must differ, which holds because all three
// values are in it.
std::string name(StreamProperties p) {
    return "lc" + std::to_string(p.lc) + "_lp" + std::to_string(p.lp) + "_pb" +
           std::to_string(p.pb);
}

// ---- Streams from liblzma, every lc/lp/pb it takes, with and without the end marker. ----

struct LiblzmaCase {
    StreamProperties properties;
    // Without the marker only the declared size ends the stream.
    bool end_marker;
};

class LiblzmaRoundTrip : public ::testing::TestWithParam<LiblzmaCase> {};

TEST_P(LiblzmaRoundTrip, DecodesToTheEncodedBytes) {
    const LiblzmaCase& c = GetParam();
    const StreamProperties p = c.properties;
    // lp and pb stay below 5, so the seed is different for every triple: lc 3, lp 0, pb 2 gives
    // 78. A failing case can be repeated with the same data.
    const std::vector<uint8_t> original =
        test_support::sample_bytes(48 * 1024, 1 + p.lc * 25 + p.lp * 5 + p.pb);
    image::StreamSettings settings{p.lc, p.lp, p.pb, 1u << 20};
    settings.end_marker = c.end_marker;
    const std::vector<uint8_t> stream = image::write_stream(original, settings);
    // The properties reach the decoder as an argument and not from the header, so this makes sure
    // that the stream was really written with them.
    ASSERT_EQ(stream[0], properties_byte(p));
    const std::vector<uint8_t> data = without_header(stream);
    const uint32_t size = static_cast<uint32_t>(original.size());

    // A stream without the marker is decoded with its exact size only, since nothing else would
    // tell the decoder to stop.
    std::vector<uint32_t> declared_sizes = {size};
    if (c.end_marker) {
        // One byte too many is the nearest wrong size; the other two are the largest signed and
        // the largest unsigned 32-bit values, which would expose a signed comparison or a sum that
        // wraps.
        declared_sizes.insert(declared_sizes.end(), {size + 1, 0x7FFFFFFF, 0xFFFFFFFF});
    }
    for (uint32_t declared : declared_sizes) {
        // The output area takes the decoded bytes only: with the end marker, decoding must stop
        // there whatever the declared size.
        const Decoded d = decode_guarded(p, data, declared, original.size());
        EXPECT_EQ(d.result, DecodeResult::success) << "declared " << declared;
        EXPECT_TRUE(d.output == original) << "declared " << declared;
    }
}

// liblzma takes only lc + lp up to 4. That leaves 15 pairs, and with five values of pb and both
// endings there are 150 cases.
std::vector<LiblzmaCase> liblzma_cases() {
    std::vector<LiblzmaCase> cases;
    for (uint32_t lc = 0; lc <= 4; ++lc) {
        for (uint32_t lp = 0; lc + lp <= 4; ++lp) {
            for (uint32_t pb = 0; pb <= 4; ++pb) {
                for (bool end_marker : {true, false}) cases.push_back({{lc, lp, pb}, end_marker});
            }
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(AllProperties, LiblzmaRoundTrip, ::testing::ValuesIn(liblzma_cases()),
                         [](const auto& info) {
                             // Each triple occurs twice, so the ending has to be part of the name
                             // to keep the names unique.
                             return name(info.param.properties) +
                                    (info.param.end_marker ? "_end_marker" : "_sized");
                         });

// ---- The test encoder: every lc 0..8, lp 0..4, pb 0..4, with literals and the end marker. ----

class EncoderLiterals : public ::testing::TestWithParam<StreamProperties> {};

TEST_P(EncoderLiterals, DecodeUpToTheEndMarker) {
    const StreamProperties p = GetParam();
    // Literals whose contexts (position and previous byte) repeat, so the cells of the right
    // contexts adapt far from one half, and the IsMatch cells of every pos_state too.
    std::mt19937 random(7 + p.lc * 25 + p.lp * 5 + p.pb);
    std::vector<uint8_t> literals;
    for (int i = 0; i < 700; ++i) {
        // Every third byte is random. The others have bits 2 and 3 cleared by the mask, for
        // example 37 & 0xF3 = 0x21 for i = 1, so they come from a small set of values and keep
        // returning to the same contexts.
        literals.push_back(static_cast<uint8_t>(i % 3 == 0 ? random() : (i * 37) & 0xF3));
    }
    TestStreamEncoder encoder(p);
    encoder.literals(literals);
    encoder.end_marker();
    const std::vector<uint8_t> data = encoder.finish();
    const uint32_t size = static_cast<uint32_t>(literals.size());
    // With the exact size the count alone could end decoding; with 0xFFFFFFFF only the marker can.
    for (uint32_t declared : {size, 0xFFFFFFFFu}) {
        const Decoded d = decode_guarded(p, data, declared, literals.size());
        EXPECT_EQ(d.result, DecodeResult::success) << "declared " << declared;
        EXPECT_TRUE(d.output == literals) << "declared " << declared;
    }
}

// All 9 * 5 * 5 = 225 triples, including those with lc + lp above 4 that the liblzma cases leave
// out.
std::vector<StreamProperties> every_property() {
    std::vector<StreamProperties> all;
    for (uint32_t lc = 0; lc <= 8; ++lc) {
        for (uint32_t lp = 0; lp <= 4; ++lp) {
            for (uint32_t pb = 0; pb <= 4; ++pb) all.push_back({lc, lp, pb});
        }
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(AllProperties, EncoderLiterals, ::testing::ValuesIn(every_property()),
                         [](const auto& info) { return name(info.param); });

// ---- Every kind of packet, also for properties liblzma cannot write. ----

class EncoderPackets : public ::testing::TestWithParam<StreamProperties> {};

TEST_P(EncoderPackets, DecodeMixedPacketsExactly) {
    const StreamProperties p = GetParam();
    std::mt19937 random(11 + p.lc * 25 + p.lp * 5 + p.pb);
    TestStreamEncoder encoder(p);
    uint32_t reps[4] = {1, 1, 1, 1};  // mirrors the encoder's, to pick only valid packets
    for (int i = 0; i < 4000; ++i) {
        const uint32_t position = static_cast<uint32_t>(encoder.decoded().size());
        // With nothing decoded yet there is no byte to copy, so the first packet must be a
        // literal. After that, kinds 0 and 1 are literals, 2 is a match, 3 a short rep, and 4 and
        // 5 are long reps.
        const uint32_t kind = position == 0 ? 0 : random() % 6;
        // Lengths run from 2 to 273, the longest a match can have. About a quarter of the draws
        // use the whole range and the rest stay within 2 to 15, so short and long lengths both
        // occur often.
        const uint32_t length = 2 + (random() % 4 == 0 ? random() % 272 : random() % 14);
        if (kind <= 1) {
            encoder.literal(static_cast<uint8_t>(random() % 4 == 0 ? random() : 'a' + i % 5));
        } else if (kind == 2) {
            // Near, middle and far distances: every slot kind, up to many direct bits.
            const uint32_t range = random() % 3 == 0 ? 4 : (random() % 2 ? 300 : position);
            // Keeps the distance between 1 and position, the bytes that exist: at position 10 a
            // range of 300 is cut to 10. A larger distance would be a data error.
            const uint32_t rep = 1 + random() % std::min(range, position);
            encoder.match(rep, length);
            // A match puts its distance in front and drops the oldest: {5, 3, 1, 1} with a new 8
            // becomes {8, 5, 3, 1}. The ranges overlap towards the right, so the copy has to run
            // from the back.
            std::copy_backward(reps, reps + 3, reps + 4);
            reps[0] = rep;
        } else if (kind == 3) {
            // Repeats one byte at distance reps[0] and leaves the order of the distances alone, so
            // the mirror needs no update.
            encoder.short_rep();
        } else {
            const uint32_t index = random() % 4;
            if (reps[index] > position) continue;
            encoder.long_rep(index, length);
            const uint32_t chosen = reps[index];
            // Moves the chosen distance to the front and shifts only those ahead of it: index 2 of
            // {8, 5, 3, 1} gives {3, 8, 5, 1}. Index 0 shifts nothing. If the mirror strayed from
            // the encoder's order, later picks would be checked against the wrong distance.
            std::copy_backward(reps, reps + index, reps + index + 1);
            reps[0] = chosen;
        }
    }
    encoder.end_marker();
    const std::vector<uint8_t> expected = encoder.decoded();
    // The declared size is out of reach, so the marker must end decoding, and the area has exactly
    // the expected size, so one byte too many faults.
    const Decoded d = decode_guarded(p, encoder.finish(), 0xFFFFFFFF, expected.size());
    EXPECT_EQ(d.result, DecodeResult::success);
    EXPECT_TRUE(d.output == expected);
}

// The last three triples have lc + lp above 4, which liblzma cannot write.
INSTANTIATE_TEST_SUITE_P(SomeProperties, EncoderPackets,
                         ::testing::Values(StreamProperties{0, 0, 0}, StreamProperties{3, 0, 2},
                                           StreamProperties{1, 2, 2}, StreamProperties{0, 4, 4},
                                           StreamProperties{8, 0, 1}, StreamProperties{5, 3, 3},
                                           StreamProperties{8, 4, 4}),
                         [](const auto& info) { return name(info.param); });

// ---- Scripted streams: the end rules, the data errors of the decoder and what surrounds them.

struct Packet {
    // Each kind uses only some of the fields below; the defaults let a case write
    // {Packet::end_marker} and nothing more.
    enum Kind { literals, match, long_rep, short_rep, end_marker } kind;
    std::string bytes;  // literals
    uint32_t rep = 0;   // match: the distance from 1; long_rep: the index 0..3
    uint32_t length = 0;
};

// output_size must have room for `written`. Where it is larger, the surplus shows whether the
// decoder wrote anything after it should have stopped.
struct ScriptCase {
    const char* name;
    std::vector<Packet> packets;
    uint32_t declared_size;
    size_t output_size;
    DecodeResult result;
    std::string written;  // the output area's bytes from the start; the rest stays untouched
};

// gtest finds this by argument-dependent lookup and prints the case name in failure messages
// instead of a dump of the object's bytes.
void PrintTo(const ScriptCase& c, std::ostream* os) { *os << c.name; }

class Scripted : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(Scripted, EndsAsExpected) {
    const ScriptCase& c = GetParam();
    const StreamProperties p{1, 2, 2};
    TestStreamEncoder encoder(p);
    for (const Packet& packet : c.packets) {
        switch (packet.kind) {
            case Packet::literals:
                for (char byte : packet.bytes) encoder.literal(static_cast<uint8_t>(byte));
                break;
            case Packet::match: encoder.match(packet.rep, packet.length); break;
            case Packet::long_rep: encoder.long_rep(packet.rep, packet.length); break;
            case Packet::short_rep: encoder.short_rep(); break;
            case Packet::end_marker: encoder.end_marker(); break;
        }
    }
    const Decoded d = decode_guarded(p, encoder.finish(), c.declared_size, c.output_size);
    EXPECT_EQ(d.result, c.result);
    std::string expected = c.written;
    // Pads the expectation to the whole area: "abc" in 8 bytes becomes "abc" and five untouched
    // bytes, so a stray write after the end is a mismatch too.
    expected.resize(c.output_size, static_cast<char>(kUntouched));
    EXPECT_EQ(std::string(d.output.begin(), d.output.end()), expected);
}

const Packet kAfter{Packet::literals, "zzz"};  // packets after an error must change nothing

// In reps_rotate the matches at 8, 5 and 3 append "ab", "fg" and "bf" and leave the distances 3,
// 5, 8. Long rep 2 picks 8 and appends "gha", long rep 1 then picks 3 and appends "gh", and the
// short rep, still at 3, appends "a". The match value 0xFFFFFFFF stands for the coded distance
// 0xFFFFFFFE, one below the end marker's, so it has to fail as a distance and not end the stream.
// With 7 bytes declared, a match of 10 after "abc" stops after four bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, Scripted,
    ::testing::Values(
        ScriptCase{"end_marker_first", {{Packet::end_marker}}, 0xFFFFFFFF, 8,
                   DecodeResult::success, ""},
        ScriptCase{"end_marker_before_declared_size",
                   {{Packet::literals, "abc"}, {Packet::end_marker}, kAfter}, 100, 8,
                   DecodeResult::success, "abc"},
        ScriptCase{"distance_one_repeats_274",
                   {{Packet::literals, "x"}, {Packet::match, "", 1, 273}, {Packet::end_marker}},
                   0xFFFFFFFF, 274, DecodeResult::success, std::string(274, 'x')},
        ScriptCase{"rep0_equal_to_position_reads_the_output_start",
                   {{Packet::literals, "abc"}, {Packet::match, "", 3, 4}, {Packet::end_marker}},
                   0xFFFFFFFF, 7, DecodeResult::success, "abcabca"},
        ScriptCase{"rep0_beyond_position",
                   {{Packet::literals, "abc"}, {Packet::match, "", 4, 4}, kAfter}, 100, 16,
                   DecodeResult::data_error, "abc"},
        ScriptCase{"distance_0xFFFFFFFE",
                   {{Packet::literals, "abc"}, {Packet::match, "", 0xFFFFFFFF, 2}, kAfter}, 100, 16,
                   DecodeResult::data_error, "abc"},
        ScriptCase{"match_first", {{Packet::match, "", 1, 2}, kAfter}, 100, 16,
                   DecodeResult::data_error, ""},
        ScriptCase{"long_rep_first", {{Packet::long_rep, "", 0, 2}, kAfter}, 100, 16,
                   DecodeResult::data_error, ""},
        ScriptCase{"long_rep3_first", {{Packet::long_rep, "", 3, 2}, kAfter}, 100, 16,
                   DecodeResult::data_error, ""},
        ScriptCase{"short_rep_first", {{Packet::short_rep}, kAfter}, 100, 16,
                   DecodeResult::data_error, ""},
        ScriptCase{"short_rep_at_position_1",
                   {{Packet::literals, "q"}, {Packet::short_rep}, {Packet::end_marker}}, 100, 2,
                   DecodeResult::success, "qq"},
        ScriptCase{"reps_rotate",
                   {{Packet::literals, "abcdefgh"}, {Packet::match, "", 8, 2},
                    {Packet::match, "", 5, 2}, {Packet::match, "", 3, 2},
                    {Packet::long_rep, "", 2, 3}, {Packet::long_rep, "", 1, 2},
                    {Packet::short_rep}, {Packet::end_marker}},
                   100, 20, DecodeResult::success, "abcdefghabfgbfghagha"},
        ScriptCase{"declared_size_ends_mid_match",
                   {{Packet::literals, "abc"}, {Packet::match, "", 3, 10}, kAfter}, 7, 7,
                   DecodeResult::success, "abcabca"},
        ScriptCase{"declared_size_zero", {{Packet::literals, "abc"}}, 0, 0,
                   DecodeResult::success, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The input limit. ----

TEST(DecodeStreamInput, FewerThanFiveBytesIsADataErrorAndFillsOnlyTheTable) {
    const StreamProperties p{3, 0, 2};
    // The range decoder takes in five bytes before the first bit, so counts 0 to 4 must fail, even
    // with nothing to decode; 5 is the first count that can succeed.
    for (size_t count = 0; count <= 5; ++count) {
        GuardedBuffer input(std::vector<uint8_t>(count, 0x00));
        GuardedBuffer output(16);
        std::memset(output.data(), kUntouched, output.size());
        GuardedBuffer workspace(4 * size_t{memory_map::workspace_words(p.lc, p.lp)});
        std::memset(workspace.data(), 0xEE, workspace.size());
        const uint32_t* cells = reinterpret_cast<const uint32_t*>(workspace.data());
        const DecodeResult expected = count == 5 ? DecodeResult::success : DecodeResult::data_error;
        // Declared size 0: five bytes of any value are a whole stream.
        for (uint32_t declared : {0u, 16u}) {
            const DecodeResult result = decode_stream(
                p, input.data(), static_cast<uint32_t>(count), output.data(), declared,
                reinterpret_cast<uint32_t*>(workspace.data()));
            // Five bytes with 16 declared have no expected result here; that call only has to stay
            // inside the guarded buffers.
            if (declared == 0 || count < 5) EXPECT_EQ(result, expected) << count << " bytes";
        }
        if (count < 5) {
            EXPECT_TRUE(std::all_of(output.data(), output.end(),
                                    [](uint8_t b) { return b == kUntouched; }));
            // 0x400 is half of 2^11, the even probability every LZMA cell starts from. The garbage
            // is gone from every cell, so the table is filled even when the input is too short.
            EXPECT_TRUE(std::all_of(cells, cells + workspace.size() / 4,
                                    [](uint32_t cell) { return cell == 0x400; }));
        }
    }
}

class LiblzmaStream : public ::testing::Test {
protected:
    // gtest runs this once before the tests of the suite, which all share the one stream and so
    // must copy it before changing it.
    static void SetUpTestSuite() {
        original_ = new std::vector<uint8_t>(test_support::sample_bytes(24 * 1024, 99));
        data_ = new std::vector<uint8_t>(without_header(image::write_stream(*original_, {})));
    }
    static void TearDownTestSuite() {
        delete original_;
        delete data_;
    }
    // Must equal the properties that write_stream uses for default settings, because the stream is
    // written with {} and decoded with these.
    static const StreamProperties kProperties;
    static std::vector<uint8_t>* original_;
    static std::vector<uint8_t>* data_;
};
const StreamProperties LiblzmaStream::kProperties{1, 2, 2};
std::vector<uint8_t>* LiblzmaStream::original_ = nullptr;
std::vector<uint8_t>* LiblzmaStream::data_ = nullptr;

TEST_F(LiblzmaStream, CutShortDecodesUpToTheCutThenFails) {
    const uint32_t size = static_cast<uint32_t>(original_->size());
    // Starts at 5, since shorter inputs fail before the first bit and have their own test above.
    for (size_t cut : {size_t{5}, size_t{6}, size_t{100}, data_->size() / 2, data_->size() - 6}) {
        const std::vector<uint8_t> part(data_->begin(), data_->begin() + cut);
        const Decoded d = decode_guarded(kProperties, part, size, size);
        EXPECT_EQ(d.result, DecodeResult::data_error) << "cut at " << cut;
        // The bytes written are the original's; the rest of the area is untouched.
        size_t written = 0;
        while (written < size && d.output[written] == (*original_)[written]) ++written;
        // `written` is the length of the part that agrees with the original, and everything after
        // it must be untouched, so a single wrong byte fails. An original byte equal to kUntouched
        // can push the count past the real end, which does not matter because the rest is still
        // checked.
        EXPECT_LT(written, size);
        EXPECT_TRUE(std::all_of(d.output.begin() + written, d.output.end(),
                                [](uint8_t b) { return b == kUntouched; }))
            << "cut at " << cut;
    }
}

TEST_F(LiblzmaStream, SmallerDeclaredSizeStopsThereAndReadsNoFurther) {
    for (uint32_t declared : {1u, 2u, 1000u, 5555u, 12345u, 24u * 1024 - 1}) {
        // The shortest input that decodes: the guard page right after it shows that nothing
        // after it is read, and it must leave the rest of the stream unread.
        auto decode_cut = [&](size_t cut) {
            return decode_guarded(kProperties, {data_->begin(), data_->begin() + cut}, declared,
                                  declared);
        };
        size_t low = 0;  // fails
        size_t high = data_->size();
        // Bisects on the input length: low always fails and high always decodes, until they are
        // neighbours and high is the shortest length that works. This relies on a longer prefix
        // never failing where a shorter one succeeds.
        while (high - low > 1) {
            const size_t middle = (low + high) / 2;
            (decode_cut(middle).result == DecodeResult::success ? high : low) = middle;
        }
        // The search looked at the result only, so the shortest input is decoded once more to
        // compare the bytes.
        const Decoded d = decode_cut(high);
        EXPECT_EQ(d.result, DecodeResult::success) << "declared " << declared;
        EXPECT_TRUE(std::equal(d.output.begin(), d.output.end(), original_->begin()))
            << "declared " << declared;
        // Up to half the original, 12288 bytes, the input needed must stay under three quarters of
        // the stream. The declared sizes 12345 and 24575 lie above that and are not held to it.
        if (declared <= original_->size() / 2) {
            EXPECT_LT(high, data_->size() * 3 / 4) << "declared " << declared;
        }
    }
}

TEST_F(LiblzmaStream, FirstByteAndTrailingBytesDoNotMatter) {
    const uint32_t size = static_cast<uint32_t>(original_->size());
    for (uint8_t first : {0x00, 0x5A, 0xFF}) {
        std::vector<uint8_t> changed = *data_;
        changed[0] = first;
        // Decoding ends at the declared size, so these bytes go unused; they also move the guard
        // page three bytes away from the real end.
        changed.insert(changed.end(), {0xFF, 0x00, 0x13});
        const Decoded d = decode_guarded(kProperties, changed, size, size);
        EXPECT_EQ(d.result, DecodeResult::success);
        EXPECT_TRUE(d.output == *original_);
    }
}

// A stream that ends its last bit with the range below 2^24 needs one more byte present, which
// is not read. Found by trimming streams to the shortest input that decodes.
TEST(DecodeStreamFinish, FailsWithoutTheLastByteEvenWhenAllIsWritten) {
    const StreamProperties p{0, 0, 0};
    int found = 0;
    // Whether the last bit leaves the range that low depends on the data, so up to 64 seeds are
    // tried until three such streams are found.
    for (uint32_t seed = 1; seed <= 64 && found < 3; ++seed) {
        std::mt19937 random(seed);
        std::vector<uint8_t> literals(5 + random() % 40);
        // Never kUntouched, so that a complete output tells that every byte was written.
        for (auto& b : literals) b = static_cast<uint8_t>(random() & 0x7F);
        TestStreamEncoder encoder(p);
        encoder.literals(literals);
        const std::vector<uint8_t> data = encoder.finish();
        const uint32_t size = static_cast<uint32_t>(literals.size());

        // Drops one byte at a time while the rest still decodes, and stops at five, the least the
        // decoder starts with. Afterwards `shortest` decodes and one byte less should not.
        size_t shortest = data.size();
        while (shortest > 5 &&
               decode_guarded(p, {data.begin(), data.begin() + shortest - 1}, size, size).result ==
                   DecodeResult::success) {
            --shortest;
        }
        ASSERT_TRUE(decode_guarded(p, {data.begin(), data.begin() + shortest}, size, size).result ==
                    DecodeResult::success);
        const std::vector<uint8_t> cut(data.begin(), data.begin() + shortest - 1);
        const Decoded d = decode_guarded(p, cut, size, size);
        ASSERT_EQ(d.result, DecodeResult::data_error);
        if (d.output != literals) continue;  // failed at a normalisation, not at the end
        ++found;
        // The missing byte is put back with three different values. All must succeed with the same
        // output, which shows that its presence counts and its value does not.
        for (uint8_t extra : {0x00, 0x80, 0xFF}) {
            std::vector<uint8_t> longer = cut;
            longer.push_back(extra);
            const Decoded e = decode_guarded(p, longer, size, size);
            EXPECT_EQ(e.result, DecodeResult::success) << "seed " << seed;
            EXPECT_TRUE(e.output == literals) << "seed " << seed;
        }
    }
    // Without this the test would pass when no seed gave such a stream and the checks above never
    // ran.
    EXPECT_GT(found, 0);
}

}  // namespace
