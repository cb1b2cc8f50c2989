// decode_stream against liblzma's LZMA1 decoder, on the same streams of a kernel's size:
//   code:  a slice of the largest shared library on this machine (code-like bytes);
//   mixed: the same with its middle third replaced by incompressible bytes.
// Both compressed with lc 1, lp 2, pb 2 and an 8 MiB dictionary. Reports output MB/s for each
// decoder and, at the end, how many times faster decode_stream is.
#include <benchmark/benchmark.h>
#include <lzma.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "image/memory_map.h"
#include "image/stream_header.h"
#include "image/stream_writer.h"
#include "support/sample_data.h"
#include "unpack/decode_stream.h"

namespace {

constexpr size_t kKernelSize = 20'324'125;
// The sum lc + lp is 3 here; liblzma accepts at most 4, so a larger sum would make its half of the
// comparison fail.
constexpr StreamProperties kProperties{1, 2, 2};
// The compressor and the liblzma decoder both take this value: a decoder dictionary smaller than
// the compressor's could not reach the farthest matches.
constexpr uint32_t kDictionarySize = 8u << 20;

// An empty `data` marks an input that input() has not built yet; `original` sizes the output
// buffers and checks the decoded bytes.
struct Input {
    std::string name;
    std::vector<uint8_t> original;
    std::vector<uint8_t> data;  // range-coded, after the header
};

// kKernelSize bytes from the middle of the largest shared library found, or generated
// code-like bytes when there is none large enough.
std::vector<uint8_t> code_like_bytes(std::string& source) {
    namespace fs = std::filesystem;
    fs::path best;
    uintmax_t best_size = 0;
    std::error_code error;
    for (const char* dir : {"/usr/lib/x86_64-linux-gnu", "/usr/lib64", "/usr/lib"}) {
        // Errors go into `error` instead of being thrown. A missing directory leaves it set, so
        // the loop is skipped; a failed query on one entry is overwritten by the next increment.
        for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
            const std::string file = it->path().filename().string();
            if (file.find(".so") == std::string::npos || !it->is_regular_file(error)) continue;
            const uintmax_t size = it->file_size(error);
            if (!error && size > best_size) {
                best = it->path();
                best_size = size;
            }
        }
    }
    if (best_size >= kKernelSize) {
        std::ifstream in(best, std::ios::binary);
        std::vector<uint8_t> bytes(kKernelSize);
        // Skips the same amount at both ends: a file of 30,324,125 bytes is read from offset
        // 5,000,000. A failed or short read falls through to the generated bytes.
        in.seekg(static_cast<std::streamoff>((best_size - kKernelSize) / 2));
        if (in.read(reinterpret_cast<char*>(bytes.data()), kKernelSize)) {
            source = best.string();
            return bytes;
        }
    }
    source = "generated sample bytes (no shared library of " + std::to_string(kKernelSize) +
             " bytes found)";
    return test_support::sample_bytes(kKernelSize, 1);
}

Input make_input(std::string name, std::vector<uint8_t> original) {
    image::StreamSettings settings{kProperties.lc, kProperties.lp, kProperties.pb,
                                   kDictionarySize};
    // The raw liblzma decoder is given no output size, so only the marker lets it return
    // LZMA_STREAM_END, which decode_liblzma requires.
    settings.end_marker = true;
    std::vector<uint8_t> data = image::write_stream(original, settings);
    // Both decoders get the properties as arguments and expect range-coded data from the first
    // byte on, so the header has to go.
    data.erase(data.begin(), data.begin() + StreamHeader::kSize);
    return {std::move(name), std::move(original), std::move(data)};
}

// The inputs, each made (and compressed) when a benchmark first needs it.
const Input& input(size_t which) {
    // Static storage keeps the slice and the compressed streams across calls; `made` never changes
    // its length, so returned references stay valid.
    static std::vector<uint8_t> code;
    static std::string source;
    static std::vector<Input> made(2);
    if (code.empty()) {
        code = code_like_bytes(source);
        std::printf("code-like bytes: %s\n", source.c_str());
    }
    Input& in = made[which];
    if (in.data.empty()) {
        // Works on a copy, because `code` must stay unaltered for the other input, whichever is
        // built first.
        std::vector<uint8_t> bytes = code;
        if (which == 1) {
            // 20,324,125 / 3 rounds down to 6,774,708, so the noise covers offsets 6,774,708 to
            // 13,549,415 and both sides stay code-like.
            const std::vector<uint8_t> noise = test_support::noise_bytes(kKernelSize / 3, 2);
            std::copy(noise.begin(), noise.end(), bytes.begin() + kKernelSize / 3);
        }
        in = make_input(which == 0 ? "code" : "mixed", std::move(bytes));
        std::printf("%-5s: %zu bytes -> %zu bytes of range-coded data\n", in.name.c_str(),
                    in.original.size(), in.data.size());
    }
    return in;
}

bool decode_ours(const Input& in, std::vector<uint8_t>& output, std::vector<uint32_t>& workspace) {
    return decode_stream(kProperties, in.data.data(), static_cast<uint32_t>(in.data.size()),
                         output.data(), static_cast<uint32_t>(output.size()),
                         workspace.data()) == DecodeResult::success;
}

// Sets up, runs and frees a raw decoder on each call, so the timed loop measures all three;
// decode_ours instead reuses a workspace allocated before the loop.
bool decode_liblzma(const Input& in, std::vector<uint8_t>& output) {
    lzma_options_lzma options{};
    // The preset fills the fields not set below; the stream's own dictionary size and properties
    // must then replace its values, since a raw stream carries none.
    lzma_lzma_preset(&options, 6);
    options.dict_size = kDictionarySize;
    options.lc = kProperties.lc;
    options.lp = kProperties.lp;
    options.pb = kProperties.pb;
    const lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_raw_decoder(&stream, filters) != LZMA_OK) return false;
    stream.next_in = in.data.data();
    stream.avail_in = in.data.size();
    stream.next_out = output.data();
    stream.avail_out = output.size();
    const lzma_ret ret = lzma_code(&stream, LZMA_FINISH);
    lzma_end(&stream);
    // Reaching the marker is not enough: a stream that ended early would leave avail_out above 0.
    return ret == LZMA_STREAM_END && stream.avail_out == 0;
}

void set_rate(benchmark::State& state, const Input& in) {
    // Output bytes per second, shown in units of 10^6 (M/s = MB/s).
    state.counters["output"] = benchmark::Counter(static_cast<double>(in.original.size()),
                                                  benchmark::Counter::kIsIterationInvariantRate,
                                                  benchmark::Counter::OneK::kIs1000);
}

void BM_decode_stream(benchmark::State& state, size_t which) {
    const Input& in = input(which);
    std::vector<uint8_t> output(in.original.size());
    std::vector<uint32_t> workspace(memory_map::workspace_words(kProperties.lc, kProperties.lp));
    // An untimed decode compares the bytes here, since the loop below does not look at them; it
    // also touches the buffers before timing starts.
    if (!decode_ours(in, output, workspace) || output != in.original) {
        state.SkipWithError("decode_stream: wrong result");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(decode_ours(in, output, workspace));
        benchmark::ClobberMemory();
    }
    set_rate(state, in);
}

void BM_liblzma(benchmark::State& state, size_t which) {
    const Input& in = input(which);
    std::vector<uint8_t> output(in.original.size());
    if (!decode_liblzma(in, output) || output != in.original) {
        state.SkipWithError("liblzma: wrong result");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(decode_liblzma(in, output));
        benchmark::ClobberMemory();
    }
    set_rate(state, in);
}

// Prints the usual table, then decode_stream's speed over liblzma's for each input.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_Defaults : OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        // The median of the repetitions where there are several, else the one run.
        for (const Run& run : runs) {
            // A failed check stores no time, so Finalize prints no ratio for that input.
            if (run.error_occurred) continue;
            // function_name leaves out suffixes such as the repetition count, so it equals the
            // name given in main, which Finalize looks up.
            const std::string name = run.run_name.function_name;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                seconds_[name] = run.GetAdjustedRealTime();
                medians_[name] = true;
            } else if (run.run_type == Run::RT_Iteration && !medians_[name]) {
                // Once a median is stored, single runs no longer overwrite it; until then the
                // latest one stands.
                seconds_[name] = run.GetAdjustedRealTime();
            }
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const char* input : {"code", "mixed"}) {
            const auto ours = seconds_.find(std::string("decode_stream/") + input);
            const auto theirs = seconds_.find(std::string("liblzma/") + input);
            if (ours == seconds_.end() || theirs == seconds_.end()) continue;
            // Less time is faster, hence liblzma's time on top: 300 ms against 100 ms prints 3.00.
            std::printf("%-5s: decode_stream is %.2f times as fast as liblzma\n", input,
                        theirs->second / ours->second);
        }
    }

private:
    // Time per iteration by benchmark name, in the benchmark's own unit, which main sets to
    // milliseconds; the unit cancels in the ratio.
    std::map<std::string, double> seconds_;
    std::map<std::string, bool> medians_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // The order matters: the index goes to input(), where 0 is code and 1 is mixed, and Finalize
    // looks up the same names.
    const char* names[] = {"code", "mixed"};
    for (size_t i = 0; i < 2; ++i) {
        benchmark::RegisterBenchmark((std::string("decode_stream/") + names[i]).c_str(),
                                     BM_decode_stream, i)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(2.0)
            ->Repetitions(5);
        benchmark::RegisterBenchmark((std::string("liblzma/") + names[i]).c_str(), BM_liblzma, i)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(2.0)
            ->Repetitions(5);
    }
    // Time for one whole stream, median of five repetitions of at least two seconds each;
    // --benchmark_filter picks benchmarks as usual.
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
