// mkloader meets bad input: each case must end in exactly one error line on stderr that starts
// with "mkloader: " and names what was wrong, nothing on stdout, a non-zero exit (no signal), and
// no file left behind in the working directory, not even a temporary one (mkloader's temporary
// directory is made inside it too).
//
// mkloader runs as a child process with an argv array (no shell).
#include <gtest/gtest.h>
#include <lzma.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "image/host_files.h"

#ifndef MKLOADER
#error "MKLOADER (the path of the mkloader program) must be defined by the build"
#endif
#ifndef PRLIMIT
#error "PRLIMIT (the path of util-linux's prlimit) must be defined by the build"
#endif

// AddressSanitizer reserves more address space than any limit that leaves mkloader short of it.
#if defined(__SANITIZE_ADDRESS__)
#define UNDER_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UNDER_ADDRESS_SANITIZER 1
#endif
#endif

namespace fs = std::filesystem;

namespace {

// Runs mkloader with `args`, its temporary files in `temp_dir`; `file_size_limit` bounds every
// file that it (or the linker that it runs) writes: a write past it fails with EFBIG;
// `address_space_limit` bounds its memory (through prlimit).
image::ProgramResult run_mkloader(const std::vector<std::string>& args,
                                  const std::string& temp_dir, rlim_t file_size_limit,
                                  rlim_t address_space_limit) {
    std::vector<std::string> argv;
    if (address_space_limit != RLIM_INFINITY)
        argv = {PRLIMIT, "--as=" + std::to_string(address_space_limit)};
    argv.push_back(MKLOADER);
    argv.insert(argv.end(), args.begin(), args.end());
    return image::run_program(argv, {{"TMPDIR=" + temp_dir}, file_size_limit});
}

// Every entry under `root`, as paths relative to it; symbolic links are listed, never followed.
void list_entries(const fs::path& root, const fs::path& dir, std::set<std::string>* names) {
    for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
        names->insert(e.path().lexically_relative(root).string());
        if (fs::is_directory(fs::symlink_status(e.path()))) list_entries(root, e.path(), names);
    }
}

std::set<std::string> entries(const fs::path& root) {
    std::set<std::string> names;
    list_entries(root, root, &names);
    return names;
}

void write_bytes(const fs::path& path, size_t count) {
    std::ofstream f(path, std::ios::binary);
    for (size_t i = 0; i < count; ++i) f.put(static_cast<char>(i * 7 + i / 251));
}


// A working directory of its own for each case, with a small valid kernel in it.
class WorkDirectory {
public:
    WorkDirectory() {
        std::string pattern = (fs::temp_directory_path() / "mkloader-bad-input-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
        root_ = pattern;
        write_bytes(root_ / "kernel", 4096);
        fs::create_directory(root_ / "tmp");
    }
    ~WorkDirectory() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    std::string operator/(const std::string& name) const { return (root_ / name).string(); }
    const fs::path& root() const { return root_; }
    std::string temp() const { return (root_ / "tmp").string(); }

private:
    fs::path root_;
};

struct Case {
    const char* name;
    // Prepares what the case needs in the working directory and returns mkloader's arguments.
    std::function<std::vector<std::string>(const WorkDirectory&)> arguments;
    // Texts that the error line must hold (the file or option at fault and the reason).
    std::vector<std::string> mentions;
    rlim_t file_size_limit = RLIM_INFINITY;
    rlim_t address_space_limit = RLIM_INFINITY;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The arguments for building `kernel` into out.elf, followed by `more`.
std::function<std::vector<std::string>(const WorkDirectory&)> kernel_with(
    std::vector<std::string> more) {
    return [more](const WorkDirectory& w) {
        std::vector<std::string> args = {w / "kernel", "-o", w / "out.elf"};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
}

// What liblzma says that its encoder needs, with mkloader's default settings, for a dictionary.
std::string encoder_memory(uint32_t dictionary_size) {
    lzma_options_lzma options;
    lzma_lzma_preset(&options, 6);
    options.lc = 1, options.lp = 2, options.pb = 2;
    options.dict_size = dictionary_size;
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    return std::to_string(lzma_raw_encoder_memusage(filters));
}

const Case kCases[] = {
    // Kernels that are not there or cannot be read.
    {"KernelPathThroughAFile", [](const WorkDirectory& w) {
         return std::vector<std::string>{w / "kernel/inside", "-o", w / "out.elf"};
     }, {"kernel/inside", "Not a directory"}},
    {"KernelSymlinkLoop", [](const WorkDirectory& w) {
         fs::create_symlink(w / "loop", w / "loop");
         return std::vector<std::string>{w / "loop", "-o", w / "out.elf"};
     }, {"loop", "Too many levels of symbolic links"}},
    {"KernelThatOpensButCannotBeRead", [](const WorkDirectory& w) {
         // Offset 0 of a process's memory is never mapped: open succeeds, read fails.
         return std::vector<std::string>{"/proc/self/mem", "-o", w / "out.elf"};
     }, {"/proc/self/mem", "Input/output error"}},
    // Kernels longer than the room below the running loader.
    {"KernelBeyond4GiB", [](const WorkDirectory& w) {
         fs::resize_file(w.root() / "kernel", (uint64_t{1} << 32) + 5);  // sparse
         return std::vector<std::string>{w / "kernel", "-o", w / "out.elf"};
     }, {"kernel", "4294967301"}},
    {"EndlessKernel", [](const WorkDirectory& w) {
         return std::vector<std::string>{"/dev/zero", "-o", w / "out.elf"};
     }, {"/dev/zero", "24772608"}},
    // Options out of range or malformed.
    {"DictionaryBeyond32Bits", kernel_with({"--dict", "0x100000000"}),
     {"dictionary size 0x100000000 is out of range (4096 to 1610612736 bytes)"}},
    {"NumberWithLeadingSpace", kernel_with({"--lc", " 1"}), {"--lc", "' 1'"}},
    // One file named twice as the output: the raw image would silently replace the ELF file.
    {"RawOutputIsTheElfOutputByAnotherName", [](const WorkDirectory& w) {
         return std::vector<std::string>{w / "kernel", "-o", w / "out.elf", "--raw",
                                         w / "./out.elf"};
     }, {"out.elf", "given both as the ELF and as the raw output"}},
    {"RawOutputIsALinkToTheElfOutput", [](const WorkDirectory& w) {
         write_bytes(w.root() / "out.elf", 16);  // from an earlier build
         fs::create_hard_link(w.root() / "out.elf", w.root() / "alias.bin");
         return std::vector<std::string>{w / "kernel", "-o", w / "out.elf", "--raw",
                                         w / "alias.bin"};
     }, {"out.elf", "given both as the ELF and as the raw output"}},
    {"ElfOutputIsALinkToTheRawOutputYetToBeMade", [](const WorkDirectory& w) {
         fs::create_symlink("raw.bin", w.root() / "out.elf");
         return std::vector<std::string>{w / "kernel", "-o", w / "out.elf", "--raw",
                                         w / "raw.bin"};
     }, {"out.elf", "given both as the ELF and as the raw output"}},
    // Outputs that cannot be written.
    {"OutputNameEndsInSlash", [](const WorkDirectory& w) {
         return std::vector<std::string>{w / "kernel", "-o", w / "out/"};
     }, {"out/"}},
    // No room for files (as on a full disk): the ELF output is the first file too long.
    {"FilesLimitedTo8KiB", kernel_with({}), {"out.elf", "File too large"}, 8192},
    // Less memory than the encoder's tables for a large dictionary take.
    {"EncoderOutOfMemory", kernel_with({"--dict", "1536000000"}),
     {"kernel: the encoder ran out of memory: with a dictionary of 1536000000 bytes (1464.8 MiB), "
      "liblzma's encoder needs " + encoder_memory(1536000000) + " bytes ("},
     RLIM_INFINITY, rlim_t{1} << 30},
};

class MkloaderBadInput : public ::testing::TestWithParam<Case> {};

TEST_P(MkloaderBadInput, RefusedWithOneLineAndNothingLeft) {
    const Case& c = GetParam();
#ifdef UNDER_ADDRESS_SANITIZER
    if (c.address_space_limit != RLIM_INFINITY)
        GTEST_SKIP() << "AddressSanitizer's shadow memory does not fit under the limit";
#endif
    WorkDirectory w;
    const std::vector<std::string> args = c.arguments(w);
    const std::set<std::string> before = entries(w.root());

    const image::ProgramResult o =
        run_mkloader(args, w.temp(), c.file_size_limit, c.address_space_limit);

    EXPECT_TRUE(o.exited) << "ended by signal " << o.signal << "; stderr: " << o.err;
    EXPECT_NE(o.status, 0);
    EXPECT_EQ(o.out, "");
    ASSERT_FALSE(o.err.empty());
    EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << "not exactly one line: " << o.err;
    EXPECT_EQ(o.err.rfind("mkloader: ", 0), 0u) << o.err;
    for (const std::string& m : c.mentions)
        EXPECT_NE(o.err.find(m), std::string::npos) << "'" << m << "' missing from: " << o.err;
    EXPECT_EQ(entries(w.root()), before) << "left behind or removed";
    std::cout << "  [" << c.name << "] " << o.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, MkloaderBadInput, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
