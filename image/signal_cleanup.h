// What an interrupted build leaves behind: nothing. After undo_on_signals(), SIGINT, SIGTERM,
// SIGHUP, SIGQUIT and SIGPIPE first end an open progress line, kill (and wait for) every child
// process registered below, then remove every file and then every (empty) directory registered
// below, and the program then ends by that signal as it would have without a handler. The
// handler calls only async-signal-safe functions (write, kill, waitpid, unlink, rmdir,
// sigaction, sigprocmask, raise). SIGKILL cannot be caught: it leaves what there is.
//
// The registrations are made where the things are made (OutputFile, TemporaryDirectory, Program).
// Without undo_on_signals() they do nothing, and they are not for concurrent use by threads.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <string>

namespace image {

// Installs the handler for those signals, except for a signal that is ignored (as under nohup),
// which stays ignored. It also ignores SIGXFSZ, so that a write past the file-size limit
// (`ulimit -f`) fails with EFBIG and is refused like any other failed write.
void undo_on_signals();

// Tells the handler whether standard error holds a line without its end (a progress line),
// which it ends before anything else.
void progress_line_open(bool open);

// Holds the handled signals back while it lives, so that a change of the file system and
// the registration that matches it take effect together for the handler.
class SignalsHeld {
public:
    SignalsHeld();
    ~SignalsHeld();
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;
    // The signal mask from before, for a child process that is about to run another program.
    const sigset_t& previous() const { return previous_; }

private:
    sigset_t previous_;
};

// One thing that the handler undoes while it is registered: a file or an empty directory to
// remove, or a child process to kill and wait for. Each call replaces what was registered.
class UndoneOnSignal {
public:
    UndoneOnSignal();
    ~UndoneOnSignal();
    UndoneOnSignal(const UndoneOnSignal&) = delete;
    UndoneOnSignal& operator=(const UndoneOnSignal&) = delete;

    void file(const std::string& path);
    void directory(const std::string& path);
    void child(pid_t pid);
    void clear();

    // The handler's work: kill and wait for the registered children, remove the registered files,
    // then the registered directories.
    static void undo_all();

private:
    enum class Kind { kNothing, kFile, kDirectory, kChild };
    void set(Kind kind, const std::string& path, pid_t pid);

    Kind kind_ = Kind::kNothing;
    std::string path_;
    const char* c_path_ = nullptr;
    pid_t pid_ = 0;
    UndoneOnSignal* next_ = nullptr;
    UndoneOnSignal* previous_ = nullptr;
};

// In a child process between fork and exec (async-signal-safe): the signals whose handler
// undo_on_signals() installed get their default action back, SIGXFSZ the action it had before,
// and the mask is the one from before `held`.
void release_signals_in_child(const SignalsHeld& held);

}  // namespace image
