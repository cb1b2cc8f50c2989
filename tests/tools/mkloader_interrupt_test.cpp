// mkloader interrupted by SIGINT, SIGTERM or SIGHUP while it compresses and while it links:
// it ends by that signal, having stopped its linker and removed its temporary files beside the
// outputs and its temporary directory, and leaves nothing at the output names.
#include <errno.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "image/host_files.h"

namespace fs = std::filesystem;

namespace {

const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

bool has_name_starting(const fs::path& dir, const std::string& prefix) {
    for (const std::string& n : names_in(dir))
        if (n.rfind(prefix, 0) == 0) return true;
    return false;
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

    // Starts mkloader on the kernel with its outputs in out/ and TMPDIR at tmp/, waits until
    // `reached` says that it has come to the stage under test, sends `signal`, calls `ended`
    // once mkloader has ended, and checks the end: that signal, no output, nothing left in out/
    // or tmp/.
    void interrupt(int signal, const std::vector<std::string>& options,
                   const std::function<bool(pid_t)>& reached,
                   const std::function<void()>& ended = [] {}) {
        std::vector<std::string> argv = {MKLOADER, kernel(), "-o", out("o.elf"), "--raw",
                                         out("o.bin")};
        argv.insert(argv.end(), options.begin(), options.end());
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
        EXPECT_EQ(names_in(root_ / "out"), std::set<std::string>{});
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
        interrupt(signal, {}, [&](pid_t) {
            return has_name_starting(root_ / "out", ".o.elf.") &&
                   has_name_starting(root_ / "out", ".o.bin.");
        });
    }
}

TEST_F(MkloaderInterrupted, WhileLinking) {
    for (int signal : kSignals) {
        SCOPED_TRACE(strsignal(signal));
        pid_t linker = 0;
        // The linker is held where it is as soon as it appears, so that the signal reaches
        // mkloader while it waits for it, with the linker's input files in its temporary
        // directory.
        interrupt(signal, {"--preset", "0", "--dict", "4096"}, [&](pid_t mkloader) {
            linker = child_of(mkloader);
            if (linker == 0) return false;
            kill(linker, SIGSTOP);
            char state;
            while ((state = state_of(linker)) != 'T' && state != 'Z' && state != 0) {
            }
            if (state != 'T') return false;  // too late: it has ended already
            EXPECT_TRUE(has_name_starting(temp(), "mkloader-"));
            return true;
        }, [&] {
            // mkloader has killed the linker and waited for it.
            EXPECT_EQ(state_of(linker), 0) << "the linker " << linker << " is still there";
            if (state_of(linker) == 'T') kill(linker, SIGKILL);
        });
    }
}

}  // namespace
