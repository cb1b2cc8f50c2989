// mkloader's outputs as users name them: a new or an existing file, a symbolic link, a device, a
// fifo, a name of the longest length. A file gets the image by a rename in its own folder, a link
// is followed and stays a link, a device or fifo is written in place and stays what it is;
// nothing else is left. A refusal gives both outputs up and leaves a device or fifo untouched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "image/host_files.h"
#include "support/terminal.h"

namespace fs = std::filesystem;

namespace {

// Every entry under `dir` (links not followed) and what it is: "file LENGTH", "dir", "fifo",
// "char MAJOR:MINOR" or "link -> TARGET".
std::map<std::string, std::string> entries(const fs::path& dir) {
    std::map<std::string, std::string> found;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir)) {
        struct stat st = {};
        lstat(e.path().c_str(), &st);
        std::string kind = "other";
        if (S_ISREG(st.st_mode)) kind = "file " + std::to_string(st.st_size);
        if (S_ISDIR(st.st_mode)) kind = "dir";
        if (S_ISFIFO(st.st_mode)) kind = "fifo";
        if (S_ISCHR(st.st_mode))
            kind = "char " + std::to_string(major(st.st_rdev)) + ":" +
                   std::to_string(minor(st.st_rdev));
        if (S_ISLNK(st.st_mode)) kind = "link -> " + fs::read_symlink(e.path()).string();
        found[e.path().lexically_relative(dir).string()] = kind;
    }
    return found;
}

using Prepare = std::function<void(const fs::path& dir)>;

void write_bytes(const fs::path& path, size_t count) {
    std::vector<uint8_t> bytes(count, 0x5A);
    image::write_file(path.string(), bytes);
}

void character_device(const fs::path& path, unsigned major_number, unsigned minor_number) {
    ASSERT_EQ(mknod(path.c_str(), S_IFCHR | 0666, makedev(major_number, minor_number)), 0)
        << path << ": " << strerror(errno);
}

class MkloaderOutputs {
public:
    MkloaderOutputs() {
        char pattern[] = "/tmp/mkloader-outputs-XXXXXX";
        if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
        root_ = pattern;
        fs::create_directory(dir());
        fs::create_directory(temp());
        const image::ProgramResult k =
            image::run_program({MAKE_TEST_KERNEL, kernel(), "100000", "mixed"});
        EXPECT_EQ(k.status, 0) << k.err;
        // The image built into plain new files, to compare with.
        const image::ProgramResult r = run({"-o", reference_elf(), "--raw", reference_raw()});
        EXPECT_EQ(r.status, 0) << r.err;
        std::smatch m;
        const std::regex stream("\n  stream +([0-9]+) bytes");
        EXPECT_TRUE(std::regex_search(r.out, m, stream)) << r.out;
        stream_length_ = std::stoll(m[1].str());
    }
    ~MkloaderOutputs() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // The outputs' folder.
    fs::path dir() const { return root_ / "out"; }
    fs::path temp() const { return root_ / "tmp"; }
    std::string kernel() const { return (root_ / "kernel.bin").string(); }
    std::string reference_elf() const { return (root_ / "reference.elf").string(); }
    std::string reference_raw() const { return (root_ / "reference.bin").string(); }
    long long stream_length() const { return stream_length_; }

    // mkloader on the kernel, its temporary folder in temp(); every word of `args` that is not an
    // option names a file in dir().
    image::ProgramResult run(std::vector<std::string> args, rlim_t file_size_limit = RLIM_INFINITY) {
        std::vector<std::string> argv = {MKLOADER, kernel()};
        for (std::string& a : args)
            argv.push_back(a[0] == '-' || a[0] == '/' ? a : (dir() / a).string());
        return image::run_program(argv, {{"TMPDIR=" + temp().string()}, file_size_limit});
    }

private:
    fs::path root_;
    long long stream_length_ = 0;
};

// A reader of every fifo in `dir`, opened before mkloader runs; what it holds afterwards is what
// was written to the fifo (an image of the test kernel fits in a fifo's 64 KiB).
class FifoReaders {
public:
    explicit FifoReaders(const fs::path& dir) {
        for (const auto& [name, kind] : entries(dir))
            if (kind == "fifo")
                fds_[name] = open((dir / name).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
    ~FifoReaders() {
        for (const auto& [name, fd] : fds_) close(fd);
    }
    size_t count() const { return fds_.size(); }
    // What each fifo holds, by its name.
    std::map<std::string, std::vector<uint8_t>> written() const {
        std::map<std::string, std::vector<uint8_t>> found;
        for (const auto& [name, fd] : fds_) {
            uint8_t buffer[4096];
            ssize_t n;
            while ((n = read(fd, buffer, sizeof buffer)) > 0)
                found[name].insert(found[name].end(), buffer, buffer + n);
        }
        return found;
    }

private:
    std::map<std::string, int> fds_;
};

struct Kind {
    const char* name;
    Prepare prepare;     // what is there before the build
    std::string output;  // the ELF output's name, and the raw output's
    std::string raw;
    // The regular file that gets the ELF file, "" for a device; a fifo is read.
    std::string written;
    bool needs_root = false;
};

void PrintTo(const Kind& k, std::ostream* os) { *os << k.name; }

template <typename Case>
std::string case_name(const ::testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

const std::string kLongest = std::string(NAME_MAX - 4, 'n') + ".elf";

const Kind kKinds[] = {
    {"NewFile", [](const fs::path&) {}, "o.elf", "o.bin", "o.elf"},
    {"ExistingFile", [](const fs::path& d) { write_bytes(d / "o.elf", 10); }, "o.elf", "o.bin",
     "o.elf"},
    {"NamesOfTheLongestLength", [](const fs::path&) {}, kLongest,
     std::string(NAME_MAX, 'r'), kLongest},
    {"LinkToAFile", [](const fs::path& d) {
         fs::create_directory(d / "files");
         write_bytes(d / "files/t.elf", 10);
         fs::create_symlink("files/t.elf", d / "o.elf");
     }, "o.elf", "o.bin", "files/t.elf"},
    // An absolute link to a relative one in another folder.
    {"LinksThroughAnotherFolder", [](const fs::path& d) {
         fs::create_directory(d / "files");
         fs::create_directory(d / "links");
         write_bytes(d / "files/t.elf", 10);
         fs::create_symlink("../files/t.elf", d / "links/hop");
         fs::create_symlink(d / "links/hop", d / "o.elf");
     }, "o.elf", "o.bin", "files/t.elf"},
    {"LinkToNoFileYet", [](const fs::path& d) {
         fs::create_directory(d / "files");
         fs::create_symlink("files/new.elf", d / "o.elf");
     }, "o.elf", "o.bin", "files/new.elf"},
    {"Fifo", [](const fs::path& d) { ASSERT_EQ(mkfifo((d / "o.elf").c_str(), 0644), 0); },
     "o.elf", "o.bin", ""},
    {"CharacterDevice", [](const fs::path& d) { character_device(d / "o.elf", 1, 3); }, "o.elf",
     "o.bin", "", true},
    {"LinkToADeviceAndADeviceAsRaw", [](const fs::path& d) {
         fs::create_directory(d / "dev");
         character_device(d / "dev/null", 1, 3);
         character_device(d / "null.bin", 1, 3);
         fs::create_symlink("dev/null", d / "o.elf");
     }, "o.elf", "null.bin", "", true},
};

class MkloaderOutputKinds : public ::testing::TestWithParam<Kind> {};

TEST_P(MkloaderOutputKinds, GetTheImageAndStayWhatTheyAre) {
    const Kind& k = GetParam();
    if (k.needs_root && geteuid() != 0) GTEST_SKIP() << "mknod needs root";
    MkloaderOutputs m;
    k.prepare(m.dir());
    const std::vector<uint8_t> elf = image::read_file(m.reference_elf());
    const std::vector<uint8_t> raw = image::read_file(m.reference_raw());
    std::map<std::string, std::string> expected = entries(m.dir());
    if (!k.written.empty()) expected[k.written] = "file " + std::to_string(elf.size());
    struct stat st = {};
    const bool raw_is_file = stat((m.dir() / k.raw).c_str(), &st) != 0 || S_ISREG(st.st_mode);
    if (raw_is_file) expected[k.raw] = "file " + std::to_string(raw.size());
    const FifoReaders fifos(m.dir());

    const image::ProgramResult r = m.run({"-o", k.output, "--raw", k.raw});

    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(entries(m.dir()), expected);
    EXPECT_EQ(entries(m.temp()).size(), 0u);
    if (!k.written.empty()) EXPECT_EQ(image::read_file((m.dir() / k.written).string()), elf);
    std::map<std::string, std::vector<uint8_t>> in_fifos;
    if (fifos.count() > 0) in_fifos[k.output] = elf;
    EXPECT_EQ(fifos.written(), in_fifos);
    if (raw_is_file) EXPECT_EQ(image::read_file((m.dir() / k.raw).string()), raw);
}

INSTANTIATE_TEST_SUITE_P(Outputs, MkloaderOutputKinds, ::testing::ValuesIn(kKinds),
                         case_name<Kind>);

constexpr long long kNoLimit = LLONG_MAX;

struct Refusal {
    const char* name;
    Prepare prepare;
    std::vector<std::string> args;  // after the kernel
    // The file-size limit (as `ulimit -f` sets it) in bytes beyond the stream's length: below
    // it, the linker's input does not fit; 2048 above it, the input fits and no output does.
    long long limit_beyond_stream;
    std::string file;  // the output that the refusal names
    std::string reason;
    bool needs_root = false;
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

const Refusal kRefusals[] = {
    {"DeviceWithoutRoom", [](const fs::path& d) { character_device(d / "full", 1, 7); },
     {"-o", "full", "--raw", "o.bin"}, kNoLimit, "full", "cannot write: No space left on device",
     true},
    {"LinkerInputPastTheLimit", [](const fs::path&) {}, {"-o", "o.elf", "--raw", "o.bin"}, -1000,
     "o.elf", "cannot write: File too large"},
    {"OutputPastTheLimit", [](const fs::path& d) { write_bytes(d / "o.bin", 10); },
     {"-o", "o.elf", "--raw", "o.bin"}, 2048, "o.elf", "cannot write: File too large"},
    {"FifoBesideARawPastTheLimit",
     [](const fs::path& d) { ASSERT_EQ(mkfifo((d / "fifo").c_str(), 0644), 0); },
     {"-o", "fifo", "--raw", "o.bin"}, 2048, "o.bin", "cannot write: File too large"},
    {"DeviceBesideLinkerInputPastTheLimit",
     [](const fs::path& d) { character_device(d / "null", 1, 3); },
     {"-o", "null", "--raw", "o.bin"}, -1000, "o.bin", "cannot write: File too large", true},
    {"LinkLoop", [](const fs::path& d) { fs::create_symlink("o.elf", d / "o.elf"); },
     {"-o", "o.elf"}, kNoLimit, "o.elf", "cannot write: Too many levels of symbolic links"},
};

class MkloaderOutputRefusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(MkloaderOutputRefusals, LeaveEveryOutputAsItWas) {
    const Refusal& c = GetParam();
    if (c.needs_root && geteuid() != 0) GTEST_SKIP() << "mknod needs root";
    MkloaderOutputs m;
    c.prepare(m.dir());
    const std::map<std::string, std::string> before = entries(m.dir());
    const FifoReaders fifos(m.dir());

    const image::ProgramResult r = m.run(
        c.args, c.limit_beyond_stream == kNoLimit
                    ? RLIM_INFINITY
                    : static_cast<rlim_t>(m.stream_length() + c.limit_beyond_stream));

    EXPECT_TRUE(r.exited) << "ended by signal " << r.signal << ": " << r.err;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "mkloader: " + (m.dir() / c.file).string() + ": " + c.reason + "\n");
    EXPECT_EQ(entries(m.dir()), before);
    EXPECT_EQ(entries(m.temp()).size(), 0u);
    EXPECT_EQ(fifos.written().size(), 0u) << "written to a fifo";
}

INSTANTIATE_TEST_SUITE_P(Outputs, MkloaderOutputRefusals, ::testing::ValuesIn(kRefusals),
                         case_name<Refusal>);

// A linker that is not there or cannot run is refused before the kernel is compressed: on a
// terminal, no progress is shown. (That mkloader links with STAND_IN_LINKER.)
TEST(MkloaderLinker, CheckedBeforeCompressing) {
    MkloaderOutputs m;
    const struct {
        const char* name;
        bool there;
        std::string reason;
    } table[] = {
        {"missing", false, "No such file or directory"},
        {"not executable", true, "Permission denied"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        std::error_code ec;
        fs::remove(STAND_IN_LINKER, ec);
        if (row.there) write_bytes(STAND_IN_LINKER, 10);  // mode 0600
        Terminal t({MKLOADER_STAND_IN_LINKER, m.kernel(), "-o", (m.dir() / "o.elf").string()},
                   {"TMPDIR=" + m.temp().string()});
        const int status = t.finish();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << t.seen();
        EXPECT_EQ(t.seen(), "mkloader: " STAND_IN_LINKER ": cannot run: " + row.reason + "\r\n");
        EXPECT_EQ(entries(m.dir()).size(), 0u);
        EXPECT_EQ(entries(m.temp()).size(), 0u);
    }
    fs::remove(STAND_IN_LINKER);
}

}  // namespace
