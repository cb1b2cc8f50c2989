// mkloader: builds a loader image for a kernel.
//
//   mkloader KERNEL -o LOADER.elf [--raw LOADER.bin] [--lc N] [--lp N] [--pb N]
//            [--dict BYTES] [--preset N] [--board NAME]
//
// Compresses the kernel into the loader's stream, links the board's loader object with it for
// the Run address, checks the result against the memory map's layout rule, wraps the image in
// its ELF file (and writes the raw image with --raw), and prints the layout it made. On any
// refusal it prints one line naming the file and the reason, exits non-zero and leaves no output
// file behind. Interrupted (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE), it stops the linker,
// leaves no file behind either and ends by that signal.

#include <elf.h>
#include <errno.h>
#include <getopt.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "image/build_error.h"
#include "image/elf_wrapper.h"
#include "image/host_files.h"
#include "image/image_build.h"
#include "image/memory_map.h"
#include "image/output_file.h"
#include "image/signal_cleanup.h"
#include "image/stream_header.h"
#include "image/stream_writer.h"

#ifndef LOADER_LINKER
#error "LOADER_LINKER (the path of ld.lld) must be defined by the build"
#endif
#ifndef LOADER_OBJECT_DIR_FROM_MKLOADER
#error "LOADER_OBJECT_DIR_FROM_MKLOADER (where loader-<board>.o lie from mkloader's folder) must be defined by the build"
#endif
#if !defined(LOADER_BOARD_LIST) || !defined(LOADER_BOARD_CHOICES) || !defined(LOADER_BOARD_NAMES)
#error "LOADER_BOARD_LIST, LOADER_BOARD_CHOICES and LOADER_BOARD_NAMES (the boards) must be defined by the build"
#endif
#ifndef MKLOADER_VERSION
#error "MKLOADER_VERSION (the project's version) must be defined by the build"
#endif

namespace {

// main turns the command line into an Options, and build carries it out in a fixed order: refuse
// clashing names, read the kernel, find the loader object, open the outputs, compress, link,
// write, commit, print. Nothing is returned as an error code on the way: a helper that refuses
// throws, and main turns the exception into one line on stderr and an exit status. A UsageError
// from the command line ends with 2, a failure inside build with 1. The cheap checks come first,
// so a wrong name or board is reported before the compression is paid for.
constexpr int kExitRefused = 1;
constexpr int kExitUsage = 2;

const char kUsage[] =
    "usage: mkloader KERNEL -o LOADER.elf [--raw LOADER.bin] [--lc N] [--lp N] [--pb N] "
    "[--dict BYTES] [--preset N] [--board " LOADER_BOARD_CHOICES "]\n";

// Not derived from std::exception, so it has to be caught by its own type; main does that around
// parse_options alone.
struct UsageError {
    std::string message;
};

struct Options {
    enum class Action { build, help, version };
    Action action = Action::build;
    std::string kernel;
    std::string elf_output;
    std::string raw_output;
    std::string board = "soc";
    image::StreamSettings stream;
};

// The options that have no short form, numbered above every character.
enum { kRaw = 256, kLc, kLp, kPb, kDict, kPreset, kBoard, kVersion };

const option kLongOptions[] = {
    {"raw", required_argument, nullptr, kRaw},
    {"lc", required_argument, nullptr, kLc},
    {"lp", required_argument, nullptr, kLp},
    {"pb", required_argument, nullptr, kPb},
    {"dict", required_argument, nullptr, kDict},
    {"preset", required_argument, nullptr, kPreset},
    {"board", required_argument, nullptr, kBoard},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

// An option as the messages name it: "--lc", "-o".
std::string option_name(int option) {
    for (const struct option* o = kLongOptions; o->name; ++o)
        if (o->val == option) return std::string("--") + o->name;
    return std::string("-") + static_cast<char>(option);
}

// A long option that getopt_long did not take: unknown, or the start of more than one.
std::string unknown_option(const std::string& word) {
    const std::string name = word.substr(0, word.find('='));
    std::vector<std::string> matches;
    for (const struct option* o = kLongOptions; o->name; ++o)
        if (("--" + std::string(o->name)).rfind(name, 0) == 0) matches.push_back(o->name);
    if (matches.size() < 2) return "unknown option " + word;
    std::string names;
    for (const std::string& m : matches) names += (names.empty() ? "--" : " or --") + m;
    return "option " + name + " is ambiguous: " + names;
}

// A whole decimal or 0x-prefixed hexadecimal number. Past 32 bits it stops growing: it stays
// past them, beyond every setting's range.
std::optional<uint64_t> parse_number(const std::string& text) {
    std::string digits = text;
    int base = 10;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits = digits.substr(2);
        base = 16;
    }
    if (digits.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : digits) {
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else return std::nullopt;
        if (value <= UINT32_MAX) value = value * base + digit;
    }
    return value;
}

// An option's number; one too large for the setting is refused with the setting's range.
uint32_t number(int option, const std::string& text, const image::SettingRange& range) {
    const std::optional<uint64_t> n = parse_number(text);
    if (!n) throw UsageError{"option " + option_name(option) + ": '" + text + "' is not a number"};
    if (*n > UINT32_MAX) throw UsageError{image::out_of_range(range, text)};
    return static_cast<uint32_t>(*n);
}

std::string output_name(int option, const std::string& text) {
    if (text.empty())
        throw UsageError{"option " + option_name(option) + ": the file name is empty"};
    return text;
}

// Compares device and inode, which also catches hard links and, as stat follows them, symbolic
// links. A name that cannot be looked up matches nothing, so an output that does not exist yet is
// no clash.
bool same_file(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// Whether two output names mean one file: the same file already (a link), or the same path once
// symbolic links, "." and ".." are resolved ("o.elf" and "./o.elf"), also where a link names a
// file still to be made.
bool same_output(const std::string& a, const std::string& b) {
    if (a == b || same_file(a, b)) return true;
    std::error_code ea, eb;
    try {
        const std::filesystem::path pa =
            std::filesystem::weakly_canonical(image::output_target(a), ea);
        const std::filesystem::path pb =
            std::filesystem::weakly_canonical(image::output_target(b), eb);
        return !ea && !eb && pa == pb;
    } catch (const image::BuildError&) {
        return false;  // a link loop: refused when the output is opened
    }
}

void print_help() {
    const Options defaults;
    const image::StreamSettings& d = defaults.stream;
    const uint32_t load = memory_map::kLoadAddress, limit = memory_map::kMaxImageLength;
    const uint32_t max_lc = std::min(kMaxLiteralContextBits, image::kMaxEncodableLcPlusLp);
    const uint32_t max_lp = std::min(kMaxLiteralPositionBits, image::kMaxEncodableLcPlusLp);
    fputs(kUsage, stdout);
    printf("\n"
           "Builds a loader image for KERNEL, the raw bytes to be unpacked to 0x%08X and entered\n"
           "at their first byte: the board's loader followed by the kernel compressed into an LZMA\n"
           "stream, as an ELF file (one segment at 0x%08X, entry startup) and, with --raw, also\n"
           "as the raw image. Prints the layout it made. The kernel and the image may each be at\n"
           "most %u (0x%08X) bytes long.\n"
           "\n",
           load, load, limit, limit);
    printf("  -o LOADER.elf     the ELF file to write (required)\n"
           "  --raw LOADER.bin  also write the raw image, to be put at 0x%08X and entered there\n"
           "  --board NAME      the board whose serial console the loader prints on (the boards\n"
           "                    are " LOADER_BOARD_NAMES "); default %s\n",
           load, defaults.board.c_str());
    printf("  --lc N            literal context bits, 0 to %u; default %u\n"
           "  --lp N            literal position bits, 0 to %u; default %u\n"
           "                    (lc + lp at most %u: liblzma's encoder takes no more)\n"
           "  --pb N            position bits, 0 to %u; default %u\n",
           max_lc, d.lc, max_lp, d.lp, image::kMaxEncodableLcPlusLp, kMaxPositionBits, d.pb);
    printf("  --dict BYTES      dictionary size, %u to %u; default the preset's\n"
           "  --preset N        liblzma's preset, 0 (fastest) to %u (smallest); default %u\n"
           "                    with its dictionary, unless --dict is given:",
           image::kMinDictionarySize, image::kMaxDictionarySize, image::kMaxPreset, d.preset);
    for (uint32_t preset = 0; preset <= image::kMaxPreset; ++preset) {
        const uint32_t kib = image::preset_dictionary_size(preset) >> 10;
        printf("%s%u: %u %s%s", preset % 5 == 0 ? "\n                    " : " ", preset,
               kib < 1024 ? kib : kib >> 10, kib < 1024 ? "KiB" : "MiB",
               preset == image::kMaxPreset ? "" : ",");
    }
    printf("\n"
           "  -h, --help        print this text\n"
           "  --version         print mkloader's version\n"
           "Numbers are decimal, or hexadecimal after 0x. Options may come before or after\n"
           "KERNEL; -- ends them (before a KERNEL whose name begins with -).\n");
}

// Parsed by getopt_long, which prints nothing itself (the leading ':'), so that every usage
// error is one line of mkloader's own. The leading '-' hands over KERNEL where it stands, so
// options may come before or after it even when POSIXLY_CORRECT is set.
Options parse_options(int argc, char** argv) {
    Options o;
    std::vector<std::string> kernels;
    bool dictionary_given = false;
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, "-:ho:", kLongOptions, nullptr)) != -1) {
        const std::string value = optarg ? optarg : "";
        switch (c) {
        case 1: kernels.push_back(value); break;
        case 'h': o.action = Options::Action::help; return o;
        case kVersion: o.action = Options::Action::version; return o;
        case 'o': o.elf_output = output_name(c, value); break;
        case kRaw: o.raw_output = output_name(c, value); break;
        case kBoard: o.board = value; break;
        case kLc: o.stream.lc = number(c, value, image::kLcRange); break;
        case kLp: o.stream.lp = number(c, value, image::kLpRange); break;
        case kPb: o.stream.pb = number(c, value, image::kPbRange); break;
        case kPreset: o.stream.preset = number(c, value, image::kPresetRange); break;
        case kDict:
            o.stream.dictionary_size = number(c, value, image::kDictionaryRange);
            dictionary_given = true;
            break;
        case ':': throw UsageError{"option " + option_name(optopt) + " needs a value"};
        default:  // '?': an unknown option, or a value given to one that takes none
            if (optopt == 0) throw UsageError{unknown_option(argv[optind - 1])};
            if (optopt == 'h' || optopt == kVersion)
                throw UsageError{"option " + option_name(optopt) + " takes no value"};
            throw UsageError{"unknown option " + option_name(optopt)};
        }
    }
    kernels.insert(kernels.end(), argv + optind, argv + argc);  // the words after --
    if (std::count(kernels.begin(), kernels.end(), ""))
        throw UsageError{"the kernel's file name is empty"};
    if (kernels.empty()) throw UsageError{"no kernel given"};
    if (kernels.size() > 1)
        throw UsageError{"more than one kernel given: " + kernels[0] + " and " + kernels[1]};
    o.kernel = kernels[0];
    if (o.elf_output.empty()) throw UsageError{"no output given (-o LOADER.elf)"};
    const std::vector<std::string> boards = {LOADER_BOARD_LIST};
    if (std::find(boards.begin(), boards.end(), o.board) == boards.end())
        throw UsageError{"unknown board '" + o.board + "' (the boards are " LOADER_BOARD_NAMES ")"};
    const std::string refused = image::check_stream_settings(o.stream);
    if (!refused.empty()) throw UsageError{refused};
    // As in xz: a preset brings its own dictionary.
    if (!dictionary_given)
        o.stream.dictionary_size = image::preset_dictionary_size(o.stream.preset);
    if (!o.raw_output.empty() && same_output(o.raw_output, o.elf_output))
        throw UsageError{o.elf_output + ": given both as the ELF and as the raw output"};
    return o;
}

using image::hex;

// The kernel's bytes; refuses a missing, unreadable, empty or too long kernel.
std::vector<uint8_t> read_kernel(const std::string& path) {
    using image::BuildError;
    const uint32_t limit = memory_map::kMaxUnpackedSize;
    std::vector<uint8_t> bytes;
    try {
        bytes = image::read_file(path, limit);
    } catch (const image::ReadError& e) {
        if (e.error == EISDIR) throw BuildError(path + ": is a directory, not a kernel file");
        if (e.error != EFBIG)
            throw BuildError(path + ": cannot read the kernel: " + strerror(e.error));
        throw BuildError(path + ": a kernel of " +
                         (e.length ? std::to_string(e.length)
                                   : "more than " + std::to_string(limit)) +
                         " bytes is longer than the " + std::to_string(limit) + " (" + hex(limit) +
                         ") bytes that fit between the Load and the Run address");
    }
    if (bytes.empty()) throw BuildError(path + ": the kernel is empty");
    // An ELF file may, in principle, be a kernel's raw bytes too: built all the same.
    if (bytes.size() >= SELFMAG && memcmp(bytes.data(), ELFMAG, SELFMAG) == 0)
        fprintf(stderr,
                "mkloader: warning: %s: is an ELF file, not a kernel's raw bytes: give its raw "
                "bytes instead (objcopy -O binary %s %s.bin)\n",
                path.c_str(), path.c_str(), path.c_str());
    return bytes;
}

void print_layout(const Options& o, size_t kernel_size, size_t stream_size,
                  const image::BuiltImage& built) {
    const memory_map::Layout& l = built.layout;
    const uint32_t workspace_end = l.workspace_end(o.stream.lc, o.stream.lp);
    // Taking off the KSEG0 base turns the address into a physical one: 0x80800000 becomes
    // 0x00800000, printed below as a last byte of 0x007FFFFF and as 8.0 MiB.
    const uint32_t ram_top = workspace_end - memory_map::kKseg0Base;  // physical, exclusive
    printf("mkloader: %s (%zu bytes) -> %s (board %s)\n", o.kernel.c_str(), kernel_size,
           o.elf_output.c_str(), o.board.c_str());
    if (!o.raw_output.empty()) printf("  raw image       %s\n", o.raw_output.c_str());
    printf("  stream          %zu bytes (lc %u, lp %u, pb %u, dictionary %u, preset %u)\n",
           stream_size, o.stream.lc, o.stream.lp, o.stream.pb, o.stream.dictionary_size,
           o.stream.preset);
    printf("  image length    %s (%u bytes)\n", hex(l.image_length).c_str(), l.image_length);
    printf("  stream start    %s\n", hex(l.stream_start).c_str());
    printf("  Image end       %s\n", hex(l.image_end).c_str());
    // The end is exclusive, so one is taken off to show the last address that belongs to the area.
    printf("  Variables area  %s-%s\n", hex(l.variables_start).c_str(),
           hex(l.variables_end - 1).c_str());
    printf("  Stack top       %s (initial stack pointer %s)\n", hex(l.stack_top).c_str(),
           hex(l.initial_stack_pointer).c_str());
    // The size depends on lc + lp through the decoder's probability table: at a sum of 3 that
    // table is 1846 + 768 * 8 = 7990 words, or 31960 bytes, and each further step doubles the
    // literal part.
    printf("  workspace end   %s (%u bytes for lc + lp = %u)\n", hex(workspace_end).c_str(),
           workspace_end - l.workspace_start, o.stream.lc + o.stream.lp);
    printf("  RAM needed      physical 0x00000000-%s (%.1f MiB)\n", hex(ram_top - 1).c_str(),
           ram_top / (1024.0 * 1024.0));
}

// The board's loader object, at its fixed place relative to mkloader itself (installed and in the
// build tree alike).
std::string loader_object_path(const std::string& board) {
    std::error_code error;
    // The link leads to the running program whatever the current folder or PATH, so the object is
    // found from wherever mkloader is started.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        throw image::BuildError("/proc/self/exe: cannot find mkloader's own folder: " +
                                error.message());
    const std::filesystem::path object =
        self.parent_path() / LOADER_OBJECT_DIR_FROM_MKLOADER / ("loader-" + board + ".o");
    // Folds ".." in the text alone, without asking the file system: /opt/bin/../lib/loader-soc.o
    // becomes /opt/lib/loader-soc.o.
    return object.lexically_normal().string();
}

int build(const Options& o) {
    using image::BuildError;
    if (same_file(o.kernel, o.elf_output) ||
        (!o.raw_output.empty() && same_file(o.kernel, o.raw_output)))
        throw BuildError(o.kernel + ": the kernel would be overwritten by the output");
    const std::vector<uint8_t> kernel = read_kernel(o.kernel);

    // The tools of the link, checked before the work starts.
    const std::string loader_object = loader_object_path(o.board);
    if (access(loader_object.c_str(), R_OK) != 0)
        throw BuildError(loader_object + ": the loader object for board " + o.board +
                         " cannot be read: " + strerror(errno));
    if (access(LOADER_LINKER, X_OK) != 0)
        throw BuildError(std::string(LOADER_LINKER) + ": cannot run: " + strerror(errno));

    // Both outputs are opened before the work starts, and appear only when both are complete.
    image::OutputFile elf_file(o.elf_output);
    std::unique_ptr<image::OutputFile> raw_file;
    std::vector<image::OutputFile*> outputs = {&elf_file};
    if (!o.raw_output.empty()) {
        raw_file = std::make_unique<image::OutputFile>(o.raw_output);
        outputs.push_back(raw_file.get());
    }

    const bool show_progress = isatty(STDERR_FILENO);
    int shown = -1;
    auto progress = [&](uint64_t done, uint64_t total) {
        const int percent = static_cast<int>(done * 100 / total);
        if (percent == shown) return;
        shown = percent;
        image::progress_line_open(true);
        fprintf(stderr, "\rmkloader: %s: compressing: %3d%%", o.kernel.c_str(), percent);
        fflush(stderr);
    };
    auto end_progress = [&] {
        if (shown < 0) return;
        fputc('\n', stderr);
        image::progress_line_open(false);
    };
    std::vector<uint8_t> stream;
    try {
        stream = image::write_stream(kernel, o.stream,
                                     show_progress ? image::StreamProgress(progress)
                                                   : image::StreamProgress());
    } catch (...) {
        end_progress();
        throw;
    }
    end_progress();

    const image::BuiltImage built = [&] {
        try {
            return image::link_image({LOADER_LINKER, loader_object}, stream, o.kernel);
        } catch (const image::FileError& e) {
            // The linker's input files are shorter than the outputs: a file-size limit that stops
            // them would stop the first output that is a file as well.
            if (e.error != EFBIG) throw;
            for (const image::OutputFile* f : outputs)
                if (!f->in_place())
                    throw BuildError(f->path() + ": cannot write: " + strerror(EFBIG));
            throw;
        }
    }();

    elf_file.write(image::wrap_image(built.image));
    if (raw_file) raw_file->write(built.image);
    image::OutputFile::commit(outputs);
    print_layout(o, kernel.size(), stream.size(), built);
    return 0;
}

// Whether all that was printed on standard output reached it (a full disk, a closed pipe);
// says so if not.
bool stdout_written() {
    errno = 0;
    if (fflush(stdout) == 0 && !ferror(stdout)) return true;
    const int error = errno;
    fprintf(stderr, "mkloader: standard output: cannot write%s%s\n", error ? ": " : "",
            error ? strerror(error) : "");
    return false;
}

int run(int argc, char** argv) {
    Options options;
    try {
        options = parse_options(argc, argv);
    } catch (const UsageError& e) {
        fprintf(stderr, "mkloader: %s (see mkloader --help)\n", e.message.c_str());
        return kExitUsage;
    }
    switch (options.action) {
    case Options::Action::help: print_help(); return 0;
    case Options::Action::version: puts("mkloader " MKLOADER_VERSION); return 0;
    case Options::Action::build: break;
    }
    try {
        return build(options);
    } catch (const image::EncoderError& e) {
        fprintf(stderr, "mkloader: %s: %s\n", options.kernel.c_str(), e.what());
    } catch (const image::BuildError& e) {
        fprintf(stderr, "mkloader: %s\n", e.what());
    } catch (const std::bad_alloc&) {
        fprintf(stderr, "mkloader: %s: out of memory\n", options.kernel.c_str());
    } catch (const std::exception& e) {
        fprintf(stderr, "mkloader: %s: %s\n", options.kernel.c_str(), e.what());
    }
    return kExitRefused;
}

}  // namespace

int main(int argc, char** argv) {
    // Interrupted, it removes what it has made so far and ends by the signal.
    image::undo_on_signals();
    const int status = run(argc, argv);
    // A build's images are complete by now and stay; only the report is lost.
    return stdout_written() ? status : kExitRefused;
}
