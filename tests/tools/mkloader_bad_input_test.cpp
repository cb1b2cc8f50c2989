// mkloader meets bad input: each case must end in exactly one error line on stderr that starts
// with "mkloader: " and names what was wrong, nothing on stdout, a non-zero exit (no signal), and
// no file left behind in the working directory, not even a temporary one (mkloader's temporary
// directory is made inside it too).
//
// mkloader runs as a child process with an argv array (no shell).
#include <gtest/gtest.h>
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

namespace fs = std::filesystem;

namespace {

// Runs mkloader with `args`, its temporary files in `temp_dir`; `file_size_limit` bounds every
// file that it (or the linker that it runs) writes: a write past it fails with EFBIG.
image::ProgramResult run_mkloader(const std::vector<std::string>& args,
                                  const std::string& temp_dir,
                                  rlim_t file_size_limit = RLIM_INFINITY) {
    std::vector<std::string> argv = {MKLOADER};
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
    {"DictionaryBeyond32Bits", kernel_with({"--dict", "0x100000000"}), {"--dict", "0x100000000"}},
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
    // Outputs that cannot be written.
    {"OutputNameEndsInSlash", [](const WorkDirectory& w) {
         return std::vector<std::string>{w / "kernel", "-o", w / "out/"};
     }, {"out/"}},
    // No room for files (as on a full disk): the ELF output is the first file too long.
    {"FilesLimitedTo8KiB", kernel_with({}), {"out.elf", "File too large"}, 8192},
};

class MkloaderBadInput : public ::testing::TestWithParam<Case> {};

TEST_P(MkloaderBadInput, RefusedWithOneLineAndNothingLeft) {
    const Case& c = GetParam();
    WorkDirectory w;
    std::vector<std::string> args = c.arguments(w);
    // "--raw" with an empty value stands for "the ELF output once more".
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "--raw" && args[i + 1].empty()) args[i + 1] = w / "out.elf";
    const std::set<std::string> before = entries(w.root());

    const image::ProgramResult o = run_mkloader(args, w.temp(), c.file_size_limit);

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
