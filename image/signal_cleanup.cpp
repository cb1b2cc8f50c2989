#include "image/signal_cleanup.h"

#include <errno.h>
#include <sys/wait.h>
#include <unistd.h>

namespace image {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

// Every registration, newest first. Changed only while the signals are held.
UndoneOnSignal* registered = nullptr;

volatile sig_atomic_t line_open = 0;

// SIGXFSZ's action before undo_on_signals() ignored it, for the programs that the build runs.
struct sigaction file_size_action;
bool file_size_ignored = false;

sigset_t signal_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kSignals) sigaddset(&set, s);
    return set;
}

void handle_signal(int signal) {
    if (line_open) (void)!write(STDERR_FILENO, "\n", 1);
    UndoneOnSignal::undo_all();
    // End the way the signal would have ended the program without the handler.
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal);
    _exit(128 + signal);
}

}  // namespace

void undo_on_signals() {
    for (int s : kSignals) {
        struct sigaction old;
        if (sigaction(s, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
        struct sigaction action = {};
        action.sa_handler = handle_signal;
        action.sa_mask = signal_set();  // one clean-up at a time
        sigaction(s, &action, nullptr);
    }
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    file_size_ignored = sigaction(SIGXFSZ, &ignore, &file_size_action) == 0;
}

void progress_line_open(bool open) { line_open = open; }

void release_signals_in_child(const SignalsHeld& held) {
    for (int s : kSignals) {
        struct sigaction old;
        if (sigaction(s, nullptr, &old) != 0 || old.sa_handler != handle_signal) continue;
        struct sigaction action = {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        sigaction(s, &action, nullptr);
    }
    if (file_size_ignored) sigaction(SIGXFSZ, &file_size_action, nullptr);
    sigprocmask(SIG_SETMASK, &held.previous(), nullptr);
}

SignalsHeld::SignalsHeld() {
    const sigset_t set = signal_set();
    sigprocmask(SIG_BLOCK, &set, &previous_);
}

// Holds can nest: an inner one saves a mask that already blocks the signals and puts that back, so
// they stay held until the outermost ends.
SignalsHeld::~SignalsHeld() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

UndoneOnSignal::UndoneOnSignal() {
    SignalsHeld held;
    next_ = registered;
    if (next_) next_->previous_ = this;
    registered = this;
}

UndoneOnSignal::~UndoneOnSignal() {
    SignalsHeld held;
    // A null previous_ marks the head of the list, so objects may be destroyed in any order.
    if (previous_) previous_->next_ = next_;
    else registered = next_;
    if (next_) next_->previous_ = previous_;
}

void UndoneOnSignal::set(Kind kind, const std::string& path, pid_t pid) {
    std::string copy = path;  // made before the signals are held
    SignalsHeld held;
    // The swap allocates nothing, and the old text is freed with `copy`, after `held` has let the
    // signals go.
    path_.swap(copy);
    c_path_ = path_.c_str();
    pid_ = pid;
    kind_ = kind;
}

void UndoneOnSignal::file(const std::string& path) { set(Kind::kFile, path, 0); }
void UndoneOnSignal::directory(const std::string& path) { set(Kind::kDirectory, path, 0); }
void UndoneOnSignal::child(pid_t pid) { set(Kind::kChild, {}, pid); }
void UndoneOnSignal::clear() { set(Kind::kNothing, {}, 0); }

void UndoneOnSignal::undo_all() {
    // The children first, so that none of them makes a file again; the files before the
    // directories that hold them.
    for (const UndoneOnSignal* r = registered; r; r = r->next_) {
        if (r->kind_ != Kind::kChild) continue;
        kill(r->pid_, SIGKILL);
        // kill() only sends the signal, so the wait is what tells that the child has ended. An
        // error other than EINTR, such as ECHILD for a child already waited for, ends the loop.
        while (waitpid(r->pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    for (const UndoneOnSignal* r = registered; r; r = r->next_)
        if (r->kind_ == Kind::kFile) unlink(r->c_path_);
    // Newest first, so a directory registered after its parent goes before it. rmdir() leaves a
    // directory that still holds something.
    for (const UndoneOnSignal* r = registered; r; r = r->next_)
        if (r->kind_ == Kind::kDirectory) rmdir(r->c_path_);
}

}  // namespace image
