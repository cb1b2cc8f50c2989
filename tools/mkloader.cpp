// mkloader: builds a loader image for a kernel.
//
//   mkloader KERNEL -o LOADER.elf [--raw LOADER.bin] [--lc N] [--lp N] [--pb N]
//            [--dict BYTES] [--preset N] [--board NAME]
//
// Compresses the kernel into the loader's stream, links the board's loader object with it for
// the Run address, checks the result against the memory map's layout rule, wraps the image in
// its ELF file (and writes the raw image with --raw), and prints the layout it made. On any
// refusal it prints one line naming the file and the reason, exits non-zero and leaves no output
// file behind. Interrupted (SIGINT, SIGTERM, SIGHUP), it stops the linker, leaves no file behind
// either and ends by that signal.

#include <errno.h>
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

// An empty string stands for "not given": parse_options insists on kernel and elf_output, while an
// empty raw_output means that no raw image is made. print_help reads its default values from a
// fresh Options, so a default changed here also changes in the help text.
struct Options {
    std::string kernel;
    std::string elf_output;
    std::string raw_output;
    std::string board = "soc";
    image::StreamSettings stream;
};

// A whole decimal or 0x-prefixed hexadecimal number that fits in 32 bits.
std::optional<uint32_t> parse_number(const std::string& text) {
    std::string digits = text;
    int base = 10;
    // The prefix counts only with something after it: a bare "0x" stays decimal and is refused at
    // its 'x'. A leading zero does not mean octal, so "010" is ten.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits = digits.substr(2);
        base = 16;
    }
    // Without this an empty value, as in --lc "", would pass the loop untouched and count as 0.
    if (digits.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : digits) {
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else return std::nullopt;
        // Testing after each digit keeps the 64-bit value from ever wrapping, however long the
        // text: it is at most 2^32 - 1 before a step, so at most 2^36 - 1 after one. 4294967295 is
        // accepted; 4294967296 reaches 429496729 * 10 + 6 and is refused.
        value = value * base + digit;
        if (value > UINT32_MAX) return std::nullopt;
    }
    return static_cast<uint32_t>(value);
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
// symbolic links, "." and ".." are resolved ("o.elf" and "./o.elf").
bool same_output(const std::string& a, const std::string& b) {
    // The inode test is needed beside the path test below, because two hard links to one file keep
    // different canonical paths.
    if (a == b || same_file(a, b)) return true;
    std::error_code ea, eb;
    // The weak form accepts a path whose last parts do not exist, which is the normal case for an
    // output still to be made.
    const std::filesystem::path pa = std::filesystem::weakly_canonical(a, ea);
    const std::filesystem::path pb = std::filesystem::weakly_canonical(b, eb);
    return !ea && !eb && pa == pb;
}

void print_help() {
    const Options defaults;
    const image::StreamSettings& d = defaults.stream;
    const uint32_t load = memory_map::kLoadAddress, limit = memory_map::kMaxImageLength;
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
           "  --pb N            position bits, 0 to %u; default %u\n"
           "                    (liblzma's encoder takes only lc + lp <= %u)\n",
           kMaxLiteralContextBits, d.lc, kMaxLiteralPositionBits, d.lp, kMaxPositionBits, d.pb,
           image::kMaxEncodableLcPlusLp);
    printf("  --dict BYTES      dictionary size, %u to %u; default %u\n"
           "  --preset N        liblzma's preset, 0 (fastest) to %u (smallest); default %u\n"
           "  -h, --help        print this text\n"
           "  --version         print mkloader's version\n"
           "Numbers are decimal, or hexadecimal after 0x.\n",
           image::kMinDictionarySize, image::kMaxDictionarySize, d.dictionary_size,
           image::kMaxPreset, d.preset);
}

// Walks the arguments once from left to right, so a repeated option keeps its last value and the
// kernel may stand anywhere among them. Checks that need the whole command line wait until after
// the loop.
Options parse_options(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Advances the loop's own i, so the value is not looked at again as an argument. It is
        // taken even when it starts with a dash: "-o --raw" names an output file "--raw".
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw UsageError{"option " + arg + " needs a value"};
            return argv[++i];
        };
        // Checks only the form of the number and leaves the field unchanged on failure; the
        // permitted ranges are checked after the loop.
        auto number = [&](uint32_t& field) {
            const std::string text = value();
            const std::optional<uint32_t> n = parse_number(text);
            if (!n) throw UsageError{"option " + arg + ": '" + text + "' is not a number"};
            field = *n;
        };
        // The order of the tests matters: the dash test comes after the known options and before
        // the kernel name. A lone "-" is too short for it and is taken as the kernel's name.
        if (arg == "-o") o.elf_output = value();
        else if (arg == "--raw") o.raw_output = value();
        else if (arg == "--lc") number(o.stream.lc);
        else if (arg == "--lp") number(o.stream.lp);
        else if (arg == "--pb") number(o.stream.pb);
        else if (arg == "--dict") number(o.stream.dictionary_size);
        else if (arg == "--preset") number(o.stream.preset);
        else if (arg == "--board") o.board = value();
        else if (arg.size() > 1 && arg[0] == '-') throw UsageError{"unknown option " + arg};
        else if (o.kernel.empty()) o.kernel = arg;
        else throw UsageError{"more than one kernel given: " + o.kernel + " and " + arg};
    }
    if (o.kernel.empty()) throw UsageError{"no kernel given"};
    if (o.elf_output.empty()) throw UsageError{"no output given (-o LOADER.elf)"};
    const std::vector<std::string> boards = {LOADER_BOARD_LIST};
    if (std::find(boards.begin(), boards.end(), o.board) == boards.end())
        throw UsageError{"unknown board '" + o.board + "' (the boards are " LOADER_BOARD_NAMES ")"};
    // An empty answer means accepted. The settings are checked together because lc and lp are also
    // limited by their sum, and either may come first on the command line.
    const std::string refused = image::check_stream_settings(o.stream);
    if (!refused.empty()) throw UsageError{refused};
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
        // The limit goes into the read, and a longer file comes back as EFBIG, handled last below.
        bytes = image::read_file(path, limit);
    } catch (const image::ReadError& e) {
        if (e.error == EISDIR) throw BuildError(path + ": is a directory, not a kernel file");
        if (e.error != EFBIG)
            throw BuildError(path + ": cannot read the kernel: " + strerror(e.error));
        // A length of 0 in the error means that the size is not known, so the message then says
        // "more than" the limit.
        throw BuildError(path + ": a kernel of " +
                         (e.length ? std::to_string(e.length)
                                   : "more than " + std::to_string(limit)) +
                         " bytes is longer than the " + std::to_string(limit) + " (" + hex(limit) +
                         ") bytes that fit between the Load and the Run address");
    }
    if (bytes.empty()) throw BuildError(path + ": the kernel is empty");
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
    // Has to come before the outputs are opened. A missing kernel gives no match here and is
    // reported by read_kernel.
    if (same_file(o.kernel, o.elf_output) ||
        (!o.raw_output.empty() && same_file(o.kernel, o.raw_output)))
        throw BuildError(o.kernel + ": the kernel would be overwritten by the output");
    const std::vector<uint8_t> kernel = read_kernel(o.kernel);

    const std::string loader_object = loader_object_path(o.board);
    if (access(loader_object.c_str(), R_OK) != 0)
        throw BuildError(loader_object + ": the loader object for board " + o.board +
                         " cannot be read: " + strerror(errno));

    // Both outputs are opened before the work starts, and appear only when both are complete.
    image::OutputFile elf_file(o.elf_output);
    // Stays null when no raw image was asked for, which the later steps test.
    std::unique_ptr<image::OutputFile> raw_file;
    if (!o.raw_output.empty()) raw_file = std::make_unique<image::OutputFile>(o.raw_output);

    const bool show_progress = isatty(STDERR_FILENO);
    // -1 differs from every percentage, so 0% is printed too; a value of 0 or more later tells
    // that a progress line is still open.
    int shown = -1;
    auto progress = [&](uint64_t done, uint64_t total) {
        const int percent = static_cast<int>(done * 100 / total);
        // Many calls fall on the same percentage; only a change is written, over the old text by
        // means of the carriage return.
        if (percent == shown) return;
        shown = percent;
        fprintf(stderr, "\rmkloader: %s: compressing: %3d%%", o.kernel.c_str(), percent);
        fflush(stderr);
    };
    std::vector<uint8_t> stream;
    try {
        stream = image::write_stream(kernel, o.stream,
                                     show_progress ? image::StreamProgress(progress)
                                                   : image::StreamProgress());
    } catch (...) {
        // Ends the open progress line, so that the message main prints starts on a line of its
        // own.
        if (shown >= 0) fputc('\n', stderr);
        throw;
    }
    if (shown >= 0) fputc('\n', stderr);

    const image::BuiltImage built =
        image::link_image({LOADER_LINKER, loader_object}, stream, o.kernel);

    // Both files are written in full before either is committed, so a failed write of the raw
    // image cannot leave a finished ELF file behind.
    elf_file.write(image::wrap_image(built.image));
    if (raw_file) raw_file->write(built.image);
    elf_file.commit();
    if (raw_file) {
        try {
            raw_file->commit();
        } catch (...) {
            // The ELF file is already in place at this point, so it has to be taken back for the
            // two outputs to appear together or not at all.
            elf_file.withdraw();
            throw;
        }
    }
    // Comes after the commits, so no layout is printed for a build that was refused.
    print_layout(o, kernel.size(), stream.size(), built);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Interrupted, it removes what it has made so far and ends by the signal.
    image::undo_on_signals();
    // Recognised only as the sole argument; parse_options has no case for it among others.
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        print_help();
        return 0;
    }
    if (argc == 2 && std::string(argv[1]) == "--version") {
        puts("mkloader " MKLOADER_VERSION);
        return 0;
    }
    // Declared outside the try blocks because the handlers below name the kernel from it.
    Options options;
    try {
        options = parse_options(argc, argv);
    } catch (const UsageError& e) {
        fprintf(stderr, "mkloader: %s (see mkloader --help)\n", e.message.c_str());
        return kExitUsage;
    }
    try {
        return build(options);
    } catch (const image::BuildError& e) {
        // This message already names its file, while the handlers below put the kernel's name in
        // front. std::bad_alloc must come before std::exception, its base, or its own text would
        // never be reached.
        fprintf(stderr, "mkloader: %s\n", e.what());
    } catch (const std::bad_alloc&) {
        fprintf(stderr, "mkloader: %s: out of memory\n", options.kernel.c_str());
    } catch (const std::exception& e) {
        fprintf(stderr, "mkloader: %s: %s\n", options.kernel.c_str(), e.what());
    }
    return kExitRefused;
}
