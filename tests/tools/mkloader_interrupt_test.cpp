// mkloader interrupted by SIGINT, SIGTERM, SIGHUP, SIGQUIT or SIGPIPE while it compresses, while
// it links and while it writes a fifo: it ends by that signal, having stopped its linker and
// removed its temporary files beside the outputs and its temporary directory, and leaves nothing
// at the output names (a fifo stays a fifo). Interrupted at any moment, it leaves both outputs
// complete or neither.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "image/host_files.h"
#include "support/terminal.h"

namespace fs = std::filesystem;

namespace {

const int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

size_t names_starting(const fs::path& dir, const std::string& prefix) {
    size_t count = 0;
    for (const std::string& n : names_in(dir)) count += n.rfind(prefix, 0) == 0;
    return count;
}

// The first child process of `pid`, or 0.
pid_t child_of(pid_t pid) {
    const std::string p = std::to_string(pid);
    std::ifstream children("/proc/" + p + "/task/" + p + "/children");
    pid_t child = 0;
    children >> child;
    return child;
}

// The state letter of a process ('T' when stopped), or 0 if there is no such process.
char state_of(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const size_t name_end = text.rfind(") ");
    return name_end == std::string::npos ? 0 : text[name_end + 2];
}

// What /proc says of a process: its program, the files it has open, where in the kernel it waits.
std::string program_of(pid_t pid) {
    std::error_code ec;
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
}

std::vector<std::string> open_files_of(pid_t pid) {
    std::vector<std::string> files;
    std::error_code ec;
    for (const fs::directory_entry& e :
         fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
        files.push_back(fs::read_symlink(e.path(), ec).string());
    return files;
}

std::string waiting_in(pid_t pid) {
    std::ifstream wchan("/proc/" + std::to_string(pid) + "/wchan");
    std::string where;
    wchan >> where;
    return where;
}

bool still_running(pid_t pid) {
    siginfo_t info = {};
    return waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

class MkloaderInterrupted : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/mkloader-interrupted-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        fs::create_directory(root_ / "out");
        fs::create_directory(root_ / "tmp");
        // SIGQUIT ends mkloader with a core dump, which is not wanted here.
        struct rlimit core;
        getrlimit(RLIMIT_CORE, &core);
        core.rlim_cur = 0;
        setrlimit(RLIMIT_CORE, &core);
        // 20 MB of code-like data.
        const image::ProgramResult r = image::run_program(
            {MAKE_TEST_KERNEL, kernel(), std::to_string(20u << 20), "mixed"});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    std::string kernel() const { return (root_ / "kernel.bin").string(); }

    // The outputs o.elf and o.bin in out/.
    std::vector<std::string> outputs() const {
        return {"-o", out("o.elf"), "--raw", out("o.bin")};
    }

    // Starts mkloader on the kernel with `args` and TMPDIR at tmp/, waits until `reached` says
    // that it has come to the stage under test, sends `signal`, calls `ended` once mkloader has
    // ended, and checks the end: that signal, no output, nothing left in out/ but `kept` (what
    // was there before) or in tmp/.
    void interrupt(int signal, const std::vector<std::string>& args,
                   const std::function<bool(pid_t)>& reached,
                   const std::function<void()>& ended = [] {},
                   const std::set<std::string>& kept = {}) {
        std::vector<std::string> argv = {MKLOADER, kernel()};
        argv.insert(argv.end(), args.begin(), args.end());
        image::Program mkloader(argv, {{"TMPDIR=" + (root_ / "tmp").string()}});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        bool there = false;
        while (!(there = reached(mkloader.pid())) && still_running(mkloader.pid()) &&
               std::chrono::steady_clock::now() < deadline)
            sched_yield();
        ASSERT_TRUE(there) << "mkloader ended or took too long before the stage: "
                           << mkloader.finish().err;
        ASSERT_EQ(kill(mkloader.pid(), signal), 0);
        siginfo_t info;
        while (waitid(P_PID, mkloader.pid(), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
        }
        ended();
        const image::ProgramResult r = mkloader.finish();
        EXPECT_FALSE(r.exited) << "exit status " << r.status << ", " << r.err;
        EXPECT_EQ(r.signal, signal) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(names_in(root_ / "out"), kept);
        EXPECT_EQ(names_in(root_ / "tmp"), std::set<std::string>{});
    }

    std::string out(const std::string& name) const { return (root_ / "out" / name).string(); }
    fs::path temp() const { return root_ / "tmp"; }

    fs::path root_;
};

TEST_F(MkloaderInterrupted, WhileCompressing) {
    for (int signal : kSignals) {
        SCOPED_TRACE(strsignal(signal));
        // Both outputs are opened, as temporary files beside them, just before the compression;
        // at the default preset that takes seconds.
        interrupt(signal, outputs(), [&](pid_t) {
            return names_starting(root_ / "out", ".mkloader-") == 2;
        });
    }
}

TEST_F(MkloaderInterrupted, WhileLinking) {
    for (int signal : kSignals) {
        SCOPED_TRACE(strsignal(signal));
        pid_t linker = 0;
        // The linker is held where it is as soon as it runs, so that the signal reaches mkloader
        // while it waits for it, with the linker's input files in its temporary directory.
        std::vector<std::string> args = outputs();
        args.insert(args.end(), {"--preset", "0", "--dict", "4096"});
        interrupt(signal, args, [&](pid_t mkloader) {
            linker = child_of(mkloader);
            if (linker == 0 || program_of(linker) != fs::canonical(LOADER_LINKER)) return false;
            kill(linker, SIGSTOP);
            char state;
            while ((state = state_of(linker)) != 'T' && state != 'Z' && state != 0) {
            }
            if (state != 'T') return false;  // too late: it has ended already
            EXPECT_EQ(names_starting(temp(), "mkloader-"), 1u);
            // It has none of mkloader's files open: the outputs are close-on-exec.
            for (const std::string& file : open_files_of(linker))
                EXPECT_NE(file.rfind((root_ / "out").string(), 0), 0u) << file;
            return true;
        }, [&] {
            // mkloader has killed the linker and waited for it.
            EXPECT_EQ(state_of(linker), 0) << "the linker " << linker << " is still there";
            if (state_of(linker) == 'T') kill(linker, SIGKILL);
        });
    }
}

// On a terminal, the progress line that the signal cuts short is ended.
TEST_F(MkloaderInterrupted, EndsTheProgressLineOnATerminal) {
    std::vector<std::string> argv = {MKLOADER, kernel()};
    for (const std::string& a : outputs()) argv.push_back(a);
    Terminal t(argv, {"TMPDIR=" + temp().string()});
    ASSERT_TRUE(t.read_until("%")) << t.seen();
    ASSERT_EQ(kill(t.pid(), SIGINT), 0);
    const int status = t.finish();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << t.seen();
    const std::string last = t.seen().substr(t.seen().rfind('\r', t.seen().size() - 3));
    EXPECT_TRUE(std::regex_match(last, std::regex("\rmkloader: .*: compressing: +[0-9]+%\r\n")))
        << last;
    EXPECT_EQ(names_in(root_ / "out"), std::set<std::string>{});
    EXPECT_EQ(names_in(temp()), std::set<std::string>{});
}

// A fifo as the ELF output is written in place once the image is complete. Interrupted while it
// waits for the fifo's reader or while it writes to it, or when the reader goes away, mkloader
// leaves the fifo as a fifo (with what it has written) and gives the raw output up.
TEST_F(MkloaderInterrupted, WhileWritingAFifo) {
    const std::string fifo = out("o.elf");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const std::vector<std::string> args = {"-o", fifo, "--raw", out("o.bin"), "--preset", "0",
                                           "--dict", "4096"};
    auto has_data = [](int fd) {
        struct pollfd p = {fd, POLLIN, 0};
        return poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
    };
    {
        SCOPED_TRACE("waiting for a reader");
        interrupt(SIGTERM, args, [](pid_t m) { return waiting_in(m) == "wait_for_partner"; },
                  [] {}, {"o.elf"});
    }
    {
        SCOPED_TRACE("writing to a reader that reads nothing");
        const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        interrupt(SIGTERM, args, [&](pid_t) { return has_data(reader); }, [] {}, {"o.elf"});
        close(reader);
    }
    {
        SCOPED_TRACE("writing to a reader that goes away");
        const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        interrupt(SIGPIPE, args, [&](pid_t m) {
            if (!has_data(reader)) return false;
            // mkloader's next write breaks the pipe; the signal sent after its end does nothing.
            close(reader);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (still_running(m) && std::chrono::steady_clock::now() < deadline)
                sched_yield();
            return true;
        }, [] {}, {"o.elf"});
    }
}

// Whenever the signal comes, from the start of a build to after its end, both outputs are there
// and complete, or neither is, and no temporary file is left.
TEST_F(MkloaderInterrupted, LeavesBothOutputsOrNeither) {
    const std::string small = (root_ / "small.bin").string();
    ASSERT_EQ(image::run_program({MAKE_TEST_KERNEL, small, "100000", "mixed"}).status, 0);
    std::vector<std::string> argv = {MKLOADER, small};
    for (const std::string& a : outputs()) argv.push_back(a);
    const std::vector<std::string> environment = {"TMPDIR=" + temp().string()};
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(image::run_program(argv, {environment}).status, 0);
    const auto duration = std::chrono::steady_clock::now() - start;
    const std::vector<uint8_t> elf = image::read_file(out("o.elf"));
    const std::vector<uint8_t> raw = image::read_file(out("o.bin"));
    const int kSteps = 40;
    for (int step = 0; step <= kSteps + kSteps / 4; ++step) {
        SCOPED_TRACE("signal after " + std::to_string(step) + "/" + std::to_string(kSteps) +
                     " of a build");
        fs::remove(out("o.elf"));
        fs::remove(out("o.bin"));
        image::Program mkloader(argv, {environment});
        std::this_thread::sleep_for(duration * step / kSteps);
        kill(mkloader.pid(), SIGTERM);
        const image::ProgramResult r = mkloader.finish();
        EXPECT_TRUE(r.exited ? r.status == 0 : r.signal == SIGTERM) << r.err;
        const std::set<std::string> left = names_in(root_ / "out");
        if (!left.empty()) {
            EXPECT_EQ(left, (std::set<std::string>{"o.bin", "o.elf"}));
            EXPECT_EQ(image::read_file(out("o.elf")), elf);
            EXPECT_EQ(image::read_file(out("o.bin")), raw);
        }
        EXPECT_EQ(names_in(temp()), std::set<std::string>{});
    }
}

}  // namespace
