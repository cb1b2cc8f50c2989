// mkloader from the command line: every refusal prints one line naming the file (or option) and
// the reason, exits non-zero and leaves no file behind; a build prints the layout it made.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "image/elf_reader.h"
#include "image/host_files.h"
#include "image/image_build.h"
#include "image/memory_map.h"
#include "image/stream_writer.h"

namespace fs = std::filesystem;

namespace {

// A test directory of its own, and mkloader run on files in it.
template <class Base>
class CliTest : public Base {
protected:
    // mkdtemp replaces the X's in place, so the pattern has to be a writable array, not a string
    // literal. If it fails, the assertion ends SetUp and gtest does not run the test body.
    void SetUp() override {
        char pattern[] = "/tmp/mkloader-cli-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    // The "ro" directory exists in one test only, which takes away its write permission; without
    // write permission restored, remove_all could not delete an entry inside it. The error_code
    // overloads turn a missing "ro" or a failed removal into a value that is ignored instead of an
    // exception.
    void TearDown() override {
        std::error_code ec;
        fs::permissions(dir_ + "/ro", fs::perms::owner_all, ec);
        fs::remove_all(dir_, ec);
    }

    // Joins by plain text, with no normalization, because the tests look for the same string in
    // mkloader's messages.
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    // The bytes come from the generator program, a fixed function of size and mode, so each run
    // tests the same kernel. Any last argument other than "random" gives the mixed, compressible
    // bytes. A failed assertion here ends only this helper, not the test that called it.
    void write(const std::string& name, size_t size, bool random = false) {
        const image::ProgramResult r = image::run_program(
            {MAKE_TEST_KERNEL, path(name), std::to_string(size), random ? "random" : "mixed"});
        ASSERT_EQ(r.status, 0) << r.err;
    }

    // Everything under the test directory, hidden files included.
    std::set<std::string> listing() const {
        std::set<std::string> names;
        // Entries come back with dir_ in front, directories among them, so they compare equal to
        // strings made by path(). The iterator does not descend into symbolic links to
        // directories.
        for (const auto& e : fs::recursive_directory_iterator(dir_))
            names.insert(e.path().string());
        return names;
    }

    // Runs mkloader and checks a refusal: status, one line with the message, no new files.
    void expect_refusal(const std::vector<std::string>& args, int status,
                        const std::string& message, const std::string& also = "") {
        // Taken before the run and compared after it, so both a left-over file and a removed input
        // show up. Only names are compared, not contents.
        const std::set<std::string> before = listing();
        const image::ProgramResult r = run_mkloader(args);
        EXPECT_EQ(r.status, status) << message << "\n" << r.err;
        EXPECT_EQ(r.out, "");
        // With position 0, rfind can match only at the very start, so this is a prefix test that
        // does not search the rest of the text.
        EXPECT_EQ(r.err.rfind("mkloader: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(message), std::string::npos) << "expected: " << message << "\n"
                                                          << "got: " << r.err;
        // An empty text is found at position 0, so the default value of `also` makes this check
        // pass without asking for anything.
        EXPECT_NE(r.err.find(also), std::string::npos) << "expected: " << also << "\n"
                                                       << "got: " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        const std::string usage_end = " (see mkloader --help)\n";
        // Exit status 2 goes with a wrong command line, and only then must the line end by
        // pointing to the help. The position found has to be exactly the length of the text minus
        // the length of the ending.
        if (status == 2)
            EXPECT_EQ(r.err.find(usage_end), r.err.size() - usage_end.size()) << r.err;
        EXPECT_EQ(listing(), before) << message;
    }

    // Passes the arguments as an argv array with no shell between, so empty strings and blanks
    // reach mkloader exactly as a table row gives them.
    static image::ProgramResult run_mkloader(const std::vector<std::string>& args) {
        std::vector<std::string> argv{MKLOADER};
        argv.insert(argv.end(), args.begin(), args.end());
        return image::run_program(argv);
    }

    // Runs mkloader with `args` in the test directory, its standard output sent to `output`.
    image::ProgramResult run_in_directory(const std::vector<std::string>& args,
                                          const std::string& output = "",
                                          const std::vector<std::string>& environment = {}) const {
        // After `sh -c SCRIPT`, the next argument becomes $0, here the directory, and the rest
        // become "$@", here mkloader and its arguments. The quotes keep each of them whole; only
        // `output` is pasted in as shell text, such as ">/dev/full". Because of `exec`, the status
        // that comes back is mkloader's own and not the shell's.
        std::vector<std::string> argv{"/bin/sh", "-c",
                                      "cd \"$0\" && exec \"$@\" " + output, dir_, MKLOADER};
        argv.insert(argv.end(), args.begin(), args.end());
        return image::run_program(argv, {environment});
    }

    std::string dir_;
};

using MkloaderCli = CliTest<::testing::Test>;

// The kernel is a good one and the output could be written, so the command line alone is the
// reason for each refusal.
TEST_F(MkloaderCli, RefusesBadOptions) {
    write("k.bin", 5000);
    const std::string k = path("k.bin"), o = path("o.elf");
    // Values are tried in both spellings, "--lc 9" and "--lc=9", and numbers too large for 32 bits
    // are included: 4294967296 would become 0 if cut to 32 bits and pass as a valid lc, so it has
    // to be refused with all its digits in the message.
    const struct {
        std::vector<std::string> args;
        std::string message;
    } table[] = {
        {{}, "no kernel given"},
        {{"", "-o", o}, "the kernel's file name is empty"},
        {{k}, "no output given"},
        {{k, "-o"}, "option -o needs a value"},
        {{k, "-o", o, "--lc"}, "option --lc needs a value"},
        {{k, "-o", ""}, "option -o: the file name is empty"},
        {{k, "-o", o, "--raw", ""}, "option --raw: the file name is empty"},
        {{k, "-o", o, "--raw="}, "option --raw: the file name is empty"},
        {{k, "-o", o, "--lc", "9"}, "lc 9 is out of range (0 to 8)"},
        {{k, "-o", o, "--lc=9"}, "lc 9 is out of range (0 to 8)"},
        {{k, "-o", o, "--lp", "5"}, "lp 5 is out of range (0 to 4)"},
        {{k, "-o", o, "--pb", "5"}, "pb 5 is out of range (0 to 4)"},
        {{k, "-o", o, "--lc", "3", "--lp", "2"}, "it encodes only lc + lp <= 4"},
        {{k, "-o", o, "--lc", "8", "--lp", "4"}, "it encodes only lc + lp <= 4"},
        {{k, "-o", o, "--lc", "1x"}, "option --lc: '1x' is not a number"},
        {{k, "-o", o, "--lp", "-1"}, "option --lp: '-1' is not a number"},
        {{k, "-o", o, "--pb", ""}, "option --pb: '' is not a number"},
        {{k, "-o", o, "--pb", "0x"}, "option --pb: '0x' is not a number"},
        {{k, "-o", o, "--dict", "8M"}, "option --dict: '8M' is not a number"},
        {{k, "-o", o, "--dict", "99999999999"},
         "dictionary size 99999999999 is out of range (4096 to 1610612736 bytes)"},
        {{k, "-o", o, "--lc", "4294967296"}, "lc 4294967296 is out of range (0 to 8)"},
        {{k, "-o", o, "--preset", "99999999999999999999999"},
         "preset 99999999999999999999999 is out of range (0 to 9)"},
        {{k, "-o", o, "--dict", "100"}, "dictionary size 100 is out of range"},
        {{k, "-o", o, "--preset", "10"}, "preset 10 is out of range"},
        {{k, "-o", o, "--board", "ar9"}, "unknown board 'ar9' (the boards are soc and malta)"},
        {{k, "-o", o, "--frobnicate"}, "unknown option --frobnicate"},
        {{k, "-o", o, "--frob=1"}, "unknown option --frob=1"},
        {{k, "-o", o, "-x"}, "unknown option -x"},
        {{k, "-o", o, "--l", "1"}, "option --l is ambiguous: --lc or --lp"},
        {{k, "-o", o, "--p=1"}, "option --p is ambiguous: --pb or --preset"},
        {{k, "-o", o, "--help=1"}, "option --help takes no value"},
        {{k, "-o", o, "--version=1"}, "option --version takes no value"},
        {{k, k, "-o", o}, "more than one kernel given"},
        {{k, "-o", o, "--", "--lc", "1"}, "more than one kernel given: " + k + " and --lc"},
        {{k, "-o", o, "--raw", o}, "given both as the ELF and as the raw output"},
    };
    for (const auto& row : table) expect_refusal(row.args, 2, row.message);
}

// The help says what each option means, with its range and default; --help and --version act
// wherever they stand among the options, and build nothing.
TEST_F(MkloaderCli, PrintsItsHelpAndVersion) {
    write("k.bin", 5000);
    const std::string k = path("k.bin"), o = path("o.elf");
    // Taken after k.bin is written, so the comparison at the end fails if one of the calls that
    // also names a kernel and an output builds something.
    const std::set<std::string> before = listing();
    // Two of these hold a mistake as well, an lc of 9 before -h and an unknown option after it;
    // the help must win over both, with status 0 and nothing on stderr.
    const std::vector<std::string> help_calls[] = {
        {"--help"}, {"-h"}, {k, "-o", o, "--help"}, {"-o", o, "-h", k}, {k, "--lc", "9", "-h"},
        {"-h", "--frobnicate"}};
    for (const std::vector<std::string>& args : help_calls) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const image::ProgramResult r = run_mkloader(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.rfind("usage: mkloader KERNEL -o LOADER.elf [--raw LOADER.bin] [--lc N] "
                              "[--lp N] [--pb N] [--dict BYTES] [--preset N] [--board soc|malta]\n"
                              "\nBuilds a loader image for KERNEL",
                              0),
                  0u)
            << r.out;
        // Most of these texts start and end with a newline so that they match whole lines of the
        // help; a changed range, default or column therefore fails the test.
        for (const char* line : {
                 "\nmost 24772608 (0x017A0000) bytes long.\n",
                 "\n  -o LOADER.elf     the ELF file to write (required)\n",
                 "\n  --raw LOADER.bin  also write the raw image, to be put at 0x80060000 and "
                 "entered there\n",
                 "\n  --board NAME      the board whose serial console the loader prints on (the "
                 "boards\n                    are soc and malta); default soc\n",
                 "\n  --lc N            literal context bits, 0 to 4; default 1\n",
                 "\n  --lp N            literal position bits, 0 to 4; default 2\n"
                 "                    (lc + lp at most 4: liblzma's encoder takes no more)\n",
                 "\n  --pb N            position bits, 0 to 4; default 2\n",
                 "\n  --dict BYTES      dictionary size, 4096 to 1610612736; default the "
                 "preset's\n",
                 "\n  --preset N        liblzma's preset, 0 (fastest) to 9 (smallest); default 6\n"
                 "                    with its dictionary, unless --dict is given:\n"
                 "                    0: 256 KiB, 1: 1 MiB, 2: 2 MiB, 3: 4 MiB, 4: 4 MiB,\n"
                 "                    5: 8 MiB, 6: 8 MiB, 7: 16 MiB, 8: 32 MiB, 9: 64 MiB\n",
                 "\n  --version         print mkloader's version\n",
             })
            EXPECT_NE(r.out.find(line), std::string::npos) << "missing: " << line << "\n" << r.out;
    }
    // When both are given, --version stands first and its output is the one expected, without the
    // help.
    const std::vector<std::string> version_calls[] = {
        {"--version"}, {k, "-o", o, "--version"}, {"--version", "--help"}};
    for (const std::vector<std::string>& args : version_calls) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const image::ProgramResult v = run_mkloader(args);
        EXPECT_EQ(v.status, 0);
        // The three parts are joined by the compiler, so MKLOADER_VERSION has to be defined as a
        // string literal.
        EXPECT_EQ(v.out, "mkloader " MKLOADER_VERSION "\n");
        EXPECT_EQ(v.err, "");
    }
    EXPECT_EQ(listing(), before);
}

// The faults here lie in the kernel file and not in the command line, so the expected status is 1
// and the line does not point to the help.
TEST_F(MkloaderCli, RefusesBadKernels) {
    write("empty.bin", 0);
    fs::create_directory(path("kdir"));
    // One byte more than fits between the Load and the Run address (a sparse file).
    {
        std::ofstream big(path("big.bin"), std::ios::binary);
        // Seeking to offset 24772608 and writing one byte gives a file of 24772609 bytes, the
        // number that the message must name. The inner block ends right after, which closes the
        // stream and puts the byte in the file before mkloader looks at it.
        big.seekp(memory_map::kMaxUnpackedSize);
        big.put('\x01');
    }
    const std::string o = path("o.elf");
    const struct {
        std::string kernel;
        std::string message;
    } table[] = {
        {path("missing.bin"), path("missing.bin") + ": cannot read the kernel: No such file"},
        {path("empty.bin"), path("empty.bin") + ": the kernel is empty"},
        {path("kdir"), path("kdir") + ": is a directory, not a kernel file"},
        {path("big.bin"), path("big.bin") + ": a kernel of 24772609 bytes is longer than the "
                                            "24772608 (0x017A0000) bytes"},
    };
    for (const auto& row : table) expect_refusal({row.kernel, "-o", o}, 1, row.message);
}

TEST_F(MkloaderCli, RefusesAnUnreadableKernel) {
    // Permission bits do not stop root from opening a file, so the refusal could not be provoked
    // there.
    if (geteuid() == 0) GTEST_SKIP() << "root reads files whatever their mode";
    write("k.bin", 5000);
    // The mode is cleared only after the generator has written the file. Removing it in TearDown
    // still works, since that depends on the directory's permissions and not on the file's.
    chmod(path("k.bin").c_str(), 0);
    expect_refusal({path("k.bin"), "-o", path("o.elf")}, 1,
                   path("k.bin") + ": cannot read the kernel: Permission denied");
}

TEST_F(MkloaderCli, RefusesUnwritableOutputs) {
    write("k.bin", 5000);
    write("file", 10);
    fs::create_directory(path("odir"));
    const std::string k = path("k.bin");
    // The row for /proc stops after "cannot write: ", so it leaves the system's reason open. In
    // the --raw row the ELF path is fine and only the raw path is bad; the listing check then
    // demands that o.elf is not left behind either. In the last row the output is the kernel
    // itself, which must be noticed before anything is written.
    const struct {
        std::vector<std::string> args;
        std::string message;
    } table[] = {
        {{k, "-o", path("none/o.elf")}, path("none/o.elf") + ": cannot write: No such file"},
        {{k, "-o", path("odir")}, path("odir") + ": cannot write: it is a directory"},
        {{k, "-o", path("file/o.elf")}, path("file/o.elf") + ": cannot write: Not a directory"},
        {{k, "-o", "/proc/mkloader-test.elf"}, "/proc/mkloader-test.elf: cannot write: "},
        {{k, "-o", path("o.elf"), "--raw", path("none/o.bin")},
         path("none/o.bin") + ": cannot write: No such file"},
        {{k, "-o", k}, k + ": the kernel would be overwritten by the output"},
    };
    for (const auto& row : table) expect_refusal(row.args, 1, row.message);
}

TEST_F(MkloaderCli, RefusesAReadOnlyDirectory) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes into any directory";
    write("k.bin", 5000);
    fs::create_directory(path("ro"));
    // Mode 0555 still allows reading and entering the directory, which listing() needs in order to
    // walk through it, but no file can be created in it.
    chmod(path("ro").c_str(), 0555);
    expect_refusal({path("k.bin"), "-o", path("ro/o.elf")}, 1,
                   path("ro/o.elf") + ": cannot write: Permission denied");
}

// Kernels near the limit, compressed fast: preset 0 and the smallest dictionary, at which noise
// grows by about 1.37 % in the stream.
const std::vector<std::string> kFastCompression = {"--preset", "0", "--dict", "4096"};

// The limit is inclusive: a kernel of exactly 24772608 bytes is accepted. The mixed bytes are used
// because they compress well, so the finished image stays below its own limit.
TEST_F(MkloaderCli, TakesAKernelOfTheLimitsLength) {
    write("limit.bin", memory_map::kMaxUnpackedSize);
    std::vector<std::string> argv = {MKLOADER, path("limit.bin"), "-o", path("o.elf")};
    argv.insert(argv.end(), kFastCompression.begin(), kFastCompression.end());
    const image::ProgramResult r = image::run_program(argv);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("mkloader: " + path("limit.bin") + " (24772608 bytes) -> ", 0), 0u)
        << r.out;
    // The exact set shows that no temporary file remains and that no raw image is written unless
    // --raw asks for one.
    EXPECT_EQ(listing(), (std::set<std::string>{path("limit.bin"), path("o.elf")}));
}

// The limit counts the whole image, the loader's code and constant data ahead of the stream
// included, whether the stream alone is longer than the limit or not; the refusal names the
// kernel and the image's length.
TEST_F(MkloaderCli, RefusesAnImageLongerThanTheLimit) {
    const uint32_t limit = memory_map::kMaxImageLength;
    // The offset comes from the loader's code and constant data and not from the stream, so
    // linking a short dummy stream is enough to learn it.
    const uint32_t offset =
        image::link_image({LOADER_LINKER, REAL_LOADER_OBJECT}, std::vector<uint8_t>(64), "k.bin")
            .layout.stream_offset;
    // These must be the same settings as kFastCompression; otherwise the stream compressed here
    // would differ in length from mkloader's and the expected message would be wrong.
    image::StreamSettings settings;
    settings.preset = 0;
    settings.dictionary_size = 4096;
    // Noise grows by the factor 1.0137, so the first kernel size aims at a stream about half an
    // offset below the limit. The stream alone then fits, while offset plus stream is about half
    // an offset too long. The second kernel is as long as the limit and grows to about 25.1
    // million bytes, too long even without the loader.
    const struct {
        const char* name;
        uint32_t kernel_size;
        bool stream_fits;
    } table[] = {
        {"stream-fits.bin", static_cast<uint32_t>((limit - offset / 2) / 1.0137), true},
        {"stream-too-long.bin", limit, false},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        // Needs the noise: the mixed bytes would shrink, and neither row would reach the limit.
        write(row.name, row.kernel_size, true);
        const std::string kernel = path(row.name);
        const std::set<std::string> before = listing();
        // The stream as mkloader makes it, compressed here meanwhile.
        std::future<size_t> stream_length = std::async(std::launch::async, [&] {
            // Runs on a thread of its own while mkloader works on the same file, which both only
            // read. The lambda holds `kernel` and `settings` by reference; that holds because
            // get() waits for it below, within the same loop pass.
            return image::write_stream(image::read_file(kernel), settings).size();
        });
        std::vector<std::string> argv = {MKLOADER, kernel, "-o", path("o.elf"), "--raw",
                                         path("o.bin")};
        argv.insert(argv.end(), kFastCompression.begin(), kFastCompression.end());
        const image::ProgramResult r = image::run_program(argv);
        const size_t stream = stream_length.get();
        // Checks the table itself: if the compressor's growth changed, a row could stop testing
        // the case that it is named for, and this line and the next would tell.
        EXPECT_EQ(stream <= limit, row.stream_fits) << stream << " bytes of stream";
        EXPECT_GT(offset + stream, limit);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        // The whole line is compared, so the length that mkloader reports has to match the sum
        // computed here to the byte.
        EXPECT_EQ(r.err, "mkloader: " + kernel + ": image of " + std::to_string(offset + stream) +
                             " bytes is longer than the 24772608 (0x017A0000) bytes between the "
                             "Load and the Run address (the kernel compresses too poorly)\n");
        EXPECT_EQ(listing(), before);
    }
}

// Finds a report line of the form newline, two blanks, label, blanks, and 0x with eight upper-case
// digits, and returns the number as text, or an empty string if there is none. The label goes into
// the pattern unescaped, so it must not hold characters that are special in a regular expression.
std::string field(const std::string& out, const std::string& label) {
    std::smatch m;
    const std::regex re("\\n  " + label + " +(0x[0-9A-F]{8})");
    return std::regex_search(out, m, re) ? m[1].str() : "";
}

TEST_F(MkloaderCli, BuildsAndPrintsTheLayout) {
    write("k.bin", 100000);
    // Both passes write to the same names, so the second one also shows that outputs from an
    // earlier build are replaced.
    for (const char* board : {"soc", "malta"}) {
        SCOPED_TRACE(board);
        const image::ProgramResult r = image::run_program(
            {MKLOADER, path("k.bin"), "-o", path("o.elf"), "--raw", path("o.bin"), "--board", board,
             "--lc", "0", "--lp", "4", "--pb", "1", "--dict", "65536"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");  // no progress line without a terminal
        const std::vector<uint8_t> raw = image::read_file(path("o.bin"));
        const std::vector<uint8_t> elf = image::read_file(path("o.elf"));
        ASSERT_FALSE(raw.empty());

        // With base 16, stoul accepts the 0x prefix. If the report lacks the field, it gets an
        // empty string and throws, which gtest counts as a failure of this test.
        const uint32_t length = static_cast<uint32_t>(std::stoul(field(r.out, "image length"), nullptr, 16));
        const uint32_t stream_start = static_cast<uint32_t>(std::stoul(field(r.out, "stream start"), nullptr, 16));
        const uint32_t image_end = static_cast<uint32_t>(std::stoul(field(r.out, "Image end"), nullptr, 16));
        EXPECT_EQ(length, raw.size());
        EXPECT_EQ(image_end, memory_map::kRunAddress + length);
        // The layout is computed again from two printed addresses alone. The stream offset can
        // take the place of the constant data's length because it is already rounded up, and
        // rounding it once more leaves it as it is. What remains up to the Image end is the
        // stream's length.
        const memory_map::Layout l = memory_map::layout_image(
            stream_start - memory_map::kRunAddress, image_end - stream_start);
        // The lambda is called on the spot to format the address as the report does, with eight
        // upper-case digits, so that the two can be compared as text.
        EXPECT_EQ(field(r.out, "Variables area"), [&] {
            char t[16];
            snprintf(t, sizeof t, "0x%08X", l.variables_start);
            return std::string(t);
        }());
        char stack[64], workspace[64];
        // The blanks inside these formats are part of the check, since the finished lines are
        // searched for literally. The build uses lc 0 and lp 4, hence the sum of 4, and a
        // workspace word takes four bytes.
        snprintf(stack, sizeof stack, "Stack top       0x%08X (initial stack pointer 0x%08X)",
                 l.stack_top, l.initial_stack_pointer);
        snprintf(workspace, sizeof workspace, "workspace end   0x%08X (%u bytes for lc + lp = 4)",
                 l.workspace_end(0, 4), 4 * memory_map::workspace_words(0, 4));
        EXPECT_NE(r.out.find(stack), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(workspace), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("RAM needed      physical 0x00000000-"), std::string::npos) << r.out;

        // The stream header sits at the stream start: properties (1 * 5 + 4) * 9 + 0, the
        // dictionary size, the kernel's length.
        const size_t s = stream_start - memory_map::kRunAddress;
        // Has to stop the test on failure, because the lines below read the 13 bytes from s onward
        // without checking further.
        ASSERT_GT(raw.size(), s + 13);
        EXPECT_EQ(raw[s], 81);
        // Both numbers are little-endian: the dictionary of 65536 (0x00010000) gives 00 00 01 00
        // in four bytes, and the length of 100000 (0x000186A0) gives A0 86 01 00 and four zero
        // bytes in eight.
        EXPECT_EQ(std::vector<uint8_t>(raw.begin() + s + 1, raw.begin() + s + 13),
                  (std::vector<uint8_t>{0x00, 0x00, 0x01, 0x00, 0xA0, 0x86, 0x01, 0x00, 0x00,
                                        0x00, 0x00, 0x00}));
        // The ELF wrapper carries the same bytes.
        ASSERT_EQ(elf.size(), memory_map::align_up(0x1000 + length, 4) + 412);
        // The image starts at file offset 0x1000 and is compared over its exact length, leaving
        // out the padding to a multiple of 4 that follows it. The size asserted before keeps this
        // range inside the file.
        EXPECT_EQ(std::vector<uint8_t>(elf.begin() + 0x1000, elf.begin() + 0x1000 + length), raw);
        // Only the two outputs are left in the directory, with ordinary permissions.
        EXPECT_EQ(listing(), (std::set<std::string>{path("k.bin"), path("o.elf"), path("o.bin")}));
        struct stat st;
        ASSERT_EQ(stat(path("o.elf").c_str(), &st), 0);
        // A file made for its owner alone, as mkstemp makes them, would lack the group's read bit.
        // The check relies on a umask that leaves that bit on.
        EXPECT_NE(st.st_mode & S_IRGRP, 0u);
    }
}

// The cases of a table, by their names.
const auto case_name = [](const auto& info) { return std::string(info.param.name); };

// The stream in a raw image, from the stream start in mkloader's report to the image's end.
std::vector<uint8_t> stream_in(const std::vector<uint8_t>& raw, const std::string& report) {
    // A report without the field gives an empty result, which then fails the starts_with check in
    // the callers instead of throwing here.
    const std::string start = field(report, "stream start");
    if (start.empty()) return {};
    const size_t offset = std::stoul(start, nullptr, 16) - memory_map::kRunAddress;
    // The clamp keeps the iterator inside the vector when the reported address is wrong. Even one
    // below the Run address is covered: the unsigned subtraction wraps to a huge offset, and the
    // result is empty.
    return std::vector<uint8_t>(raw.begin() + std::min(offset, raw.size()), raw.end());
}

bool starts_with(const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& start) {
    // The size is compared first because std::equal reads as many bytes from `bytes` as `start`
    // has.
    return bytes.size() >= start.size() && std::equal(start.begin(), start.end(), bytes.begin());
}

// One build, written in the usual forms of a command line: each makes the image of
// "k.bin -o o.elf --lc 0 --pb 1" (run in the test directory).
struct Form {
    // Becomes the last part of the gtest name through case_name, so it must be unique within its
    // table and use only letters, digits and underscores.
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> environment;
};
// gtest finds this through the argument's namespace and uses it to print the parameter, so a
// failure shows the case's name.
void PrintTo(const Form& c, std::ostream* os) { *os << c.name; }

// "--boa" works because only one option starts that way, unlike "--l" or "--p", which are refused
// as ambiguous. POSIXLY_CORRECT makes getopt stop at the first argument that is not an option;
// options after the kernel must still count when it is set.
const Form kForms[] = {
    {"LongOptionsWithEquals", {"k.bin", "-o", "o.elf", "--lc=0", "--pb=1"}},
    {"ShortOptionJoinedToItsValue", {"k.bin", "-oo.elf", "--lc", "0", "--pb", "1"}},
    {"OptionsBeforeTheKernel", {"-o", "o.elf", "--lc", "0", "--pb", "1", "k.bin"}},
    {"KernelAmongTheOptions", {"--lc", "0", "k.bin", "-o", "o.elf", "--pb", "1"}},
    {"AbbreviatedOption", {"k.bin", "-o", "o.elf", "--lc", "0", "--pb", "1", "--boa=soc"}},
    {"OptionsAfterTheKernelWhenPosixlyCorrect",
     {"k.bin", "-o", "o.elf", "--lc", "0", "--pb", "1"}, {"POSIXLY_CORRECT=1"}},
    {"KernelNamedLikeAnOptionAfterDoubleDash",
     {"-o", "o.elf", "--lc", "0", "--pb", "1", "--", "-k.bin"}},
};

class MkloaderForms : public CliTest<::testing::TestWithParam<Form>> {};

TEST_P(MkloaderForms, BuildTheSameImage) {
    write("k.bin", 100000);
    // The same bytes under a name that looks like an option, so the form that builds from it must
    // give the same image.
    fs::copy_file(path("k.bin"), path("-k.bin"));
    // Runs inside the directory so that the names can be relative. Made with path(), "-k.bin"
    // would start with a slash and no longer look like an option.
    const image::ProgramResult ref =
        run_in_directory({"k.bin", "-o", "ref.elf", "--lc", "0", "--pb", "1"});
    ASSERT_EQ(ref.status, 0) << ref.err;
    const image::ProgramResult r = run_in_directory(GetParam().args, "", GetParam().environment);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Options that the form leaves out must show their defaults: lp 2, preset 6 and that preset's
    // dictionary of 8 MiB, 8388608 bytes.
    EXPECT_NE(r.out.find("(lc 0, lp 2, pb 1, dictionary 8388608, preset 6)"), std::string::npos)
        << r.out;
    // Whole files are compared, so neither the kernel's name nor the output's name may find its
    // way into the ELF file.
    EXPECT_EQ(image::read_file(path("o.elf")), image::read_file(path("ref.elf")));
}

INSTANTIATE_TEST_SUITE_P(Cli, MkloaderForms, ::testing::ValuesIn(kForms), case_name);

// A preset brings its own dictionary, as in xz, unless --dict gives one; the default is preset 6
// with its 8 MiB.
struct PresetCase {
    const char* name;
    std::vector<std::string> args;
    // This and the next field are expected results, checked against the report and used to
    // compress the kernel again for comparison.
    uint32_t preset;
    uint32_t dictionary_size;
};
void PrintTo(const PresetCase& c, std::ostream* os) { *os << c.name; }

// The order of --dict and --preset must not matter: with "--dict 0x10000 --preset 3" the
// dictionary stays 65536, although preset 3 alone would bring 4 MiB. That row also shows that
// numbers may be written in hexadecimal.
const PresetCase kPresetCases[] = {
    {"Default", {}, 6, 8u << 20},
    {"Preset6", {"--preset", "6"}, 6, 8u << 20},
    {"Preset0", {"--preset", "0"}, 0, 256u << 10},
    {"Preset7", {"--preset", "7"}, 7, 16u << 20},
    {"DictionaryGivenAfterThePreset", {"--preset", "9", "--dict", "65536"}, 9, 65536},
    {"DictionaryGivenBeforeThePreset", {"--dict", "0x10000", "--preset", "3"}, 3, 65536},
    {"DictionaryWithTheDefaultPreset", {"--dict", "65536"}, 6, 65536},
};

class MkloaderPresets : public CliTest<::testing::TestWithParam<PresetCase>> {};

TEST_P(MkloaderPresets, BringTheirDictionaries) {
    const PresetCase& c = GetParam();
    write("k.bin", 100000);
    std::vector<std::string> args = {"k.bin", "-o", "o.elf", "--raw", "o.bin"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const image::ProgramResult r = run_in_directory(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("(lc 1, lp 2, pb 2, dictionary " + std::to_string(c.dictionary_size) +
                         ", preset " + std::to_string(c.preset) + ")"),
              std::string::npos)
        << r.out;
    // The stream is liblzma's for that preset and dictionary, which the header names.
    image::StreamSettings settings;
    // lc, lp and pb stay at the defaults of StreamSettings, which therefore have to agree with
    // mkloader's own 1, 2 and 2.
    settings.preset = c.preset;
    settings.dictionary_size = c.dictionary_size;
    const std::vector<uint8_t> stream =
        image::write_stream(image::read_file(path("k.bin")), settings);
    EXPECT_TRUE(starts_with(stream_in(image::read_file(path("o.bin")), r.out), stream));
}

INSTANTIATE_TEST_SUITE_P(Cli, MkloaderPresets, ::testing::ValuesIn(kPresetCases), case_name);

// Standard output that cannot take what mkloader prints is an error; a build's images are
// complete by then and stay.
struct FullOutputCase {
    const char* name;
    std::vector<std::string> args;
    // Tells whether images are expected although the run ends with an error.
    bool builds;
};
void PrintTo(const FullOutputCase& c, std::ostream* os) { *os << c.name; }

const FullOutputCase kFullOutputCases[] = {
    {"Help", {"--help"}, false},
    {"Version", {"--version"}, false},
    {"LayoutReport", {"k.bin", "-o", "o.elf", "--raw", "o.bin"}, true},
};

class MkloaderFullOutput : public CliTest<::testing::TestWithParam<FullOutputCase>> {};

TEST_P(MkloaderFullOutput, IsAnError) {
    const FullOutputCase& c = GetParam();
    write("k.bin", 100000);
    // /dev/full can be opened, but each write to it fails with ENOSPC. Only standard output is
    // sent there, so the error line still arrives through stderr.
    const image::ProgramResult r = run_in_directory(c.args, ">/dev/full");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "mkloader: standard output: cannot write: No space left on device\n");
    if (!c.builds) {
        EXPECT_EQ(listing(), std::set<std::string>{path("k.bin")});
        return;
    }
    // The same build with a standard output that works. Comparing both files with it shows that
    // the failed report did not leave them cut short or changed.
    const image::ProgramResult ref =
        run_in_directory({"k.bin", "-o", "ref.elf", "--raw", "ref.bin"});
    ASSERT_EQ(ref.status, 0) << ref.err;
    EXPECT_EQ(image::read_file(path("o.elf")), image::read_file(path("ref.elf")));
    EXPECT_EQ(image::read_file(path("o.bin")), image::read_file(path("ref.bin")));
}

INSTANTIATE_TEST_SUITE_P(Cli, MkloaderFullOutput, ::testing::ValuesIn(kFullOutputCases),
                         case_name);

// A kernel that begins as an ELF file does is built as any other, with a warning.
struct ElfKernelCase {
    const char* name;
    // A function and not the bytes themselves, so the fixture object is read when its test runs
    // and not while the table is set up at program start.
    std::function<std::vector<uint8_t>()> bytes;
    bool warns;
};
void PrintTo(const ElfKernelCase& c, std::ostream* os) { *os << c.name; }

// The rows mark the edge of the check: exactly the four magic bytes are enough for the warning,
// three are not, and lower-case letters do not count.
const ElfKernelCase kElfKernelCases[] = {
    {"ElfObject", [] { return image::read_file(FIXTURE_OBJECT); }, true},
    {"JustTheMagic", [] { return std::vector<uint8_t>{0x7F, 'E', 'L', 'F'}; }, true},
    {"MagicCutShort", [] { return std::vector<uint8_t>{0x7F, 'E', 'L'}; }, false},
    {"MagicOtherwiseWritten", [] { return std::vector<uint8_t>{0x7F, 'e', 'l', 'f', 0}; }, false},
};

class MkloaderElfKernel : public CliTest<::testing::TestWithParam<ElfKernelCase>> {};

TEST_P(MkloaderElfKernel, IsBuiltWithAWarning) {
    const ElfKernelCase& c = GetParam();
    const std::vector<uint8_t> kernel = c.bytes();
    const std::string k = path("vmlinux");
    image::write_file(k, kernel);
    const image::ProgramResult r = run_mkloader({k, "-o", path("o.elf"), "--raw", path("o.bin")});
    EXPECT_EQ(r.status, 0);
    // The warning must be all of stderr while the status stays 0. The kernel's path stands in it
    // three times: as the file concerned, as objcopy's input and, with .bin added, as its output.
    EXPECT_EQ(r.err, c.warns ? "mkloader: warning: " + k + ": is an ELF file, not a kernel's raw "
                               "bytes: give its raw bytes instead (objcopy -O binary " + k + " " +
                               k + ".bin)\n"
                             : "");
    // The expected stream is made from the complete file, so the ELF header is packed like any
    // other bytes and nothing is stripped or converted.
    EXPECT_TRUE(starts_with(stream_in(image::read_file(path("o.bin")), r.out),
                            image::write_stream(kernel, {})));
}

INSTANTIATE_TEST_SUITE_P(Cli, MkloaderElfKernel, ::testing::ValuesIn(kElfKernelCases),
                         case_name);

}  // namespace

#include <pty.h>
#include <sys/wait.h>

namespace {

TEST_F(MkloaderCli, ShowsProgressOnATerminal) {
    write("k.bin", 3u << 20);
    const std::string k = path("k.bin"), o = path("o.elf");
    int master = -1;
    // The child gets a new terminal as its standard input, output and error, and the parent reads
    // from `master` whatever is written there. A pipe would not do, since mkloader shows no
    // progress without a terminal.
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        execl(MKLOADER, MKLOADER, k.c_str(), "-o", o.c_str(), "--preset", "0", (char*)nullptr);
        // Reached only if execl fails. _exit leaves without running the exit handlers or flushing
        // the buffers copied from the test program, and the status 127 makes the check below fail.
        _exit(127);
    }
    std::string seen;
    char buffer[4096];
    // The output has to be read to its end before waitpid: a terminal holds only a limited amount,
    // and a child blocked on writing would never exit.
    for (;;) {
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) break;  // EIO once the child has closed the terminal
        seen.append(buffer, static_cast<size_t>(n));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    // Each state starts with a carriage return, so it overwrites the one before on the same line.
    // The percentage is padded to three places, hence the two blanks before 0%.
    EXPECT_NE(seen.find("\rmkloader: " + k + ": compressing:   0%"), std::string::npos) << seen;
    EXPECT_NE(seen.find("\rmkloader: " + k + ": compressing: 100%"), std::string::npos) << seen;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;
    // The terminal carries stdout and stderr together, so the layout report has to turn up in the
    // same text as the progress.
    EXPECT_NE(seen.find("image length"), std::string::npos) << seen;
}

}  // namespace
