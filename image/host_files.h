// Host-side file and program helpers of the image build, of mkloader and of their tests.
#pragma once

#include <stdint.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <list>
#include <string>
#include <vector>

#include "image/build_error.h"
#include "image/signal_cleanup.h"

namespace image {

// Why a file could not be read or written: the message is "PATH: reason", and `error` the
// system's error number.
class FileError : public BuildError {
public:
    FileError(const std::string& path, int error);
    int error;
};

// Why read_file could not read a file. A directory is refused with EISDIR, a file longer than the
// cap with EFBIG; then `length` is its length if the file said it (a regular file), 0 if reading
// went past the cap.
class ReadError : public FileError {
public:
    ReadError(const std::string& path, int error, uint64_t length = 0);
    uint64_t length;
};

// Reads a whole file of at most `max_length` bytes; throws ReadError.
std::vector<uint8_t> read_file(const std::string& path, uint64_t max_length = UINT64_MAX);

// Writes a whole file (used for the build's own temporary files); throws FileError.
void write_file(const std::string& path, const std::vector<uint8_t>& bytes);

// Writes all of `bytes` to `fd`, going on after interruptions: 0, or the error number.
int write_all(int fd, const std::vector<uint8_t>& bytes);

// A private directory for temporary files, removed with everything in it on destruction or
// when a signal ends the program (see signal_cleanup.h).
class TemporaryDirectory {
public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
    const std::string& path() const { return path_; }
    // The path of a file in the directory, which a signal's clean-up removes from now on.
    std::string file(const std::string& name);

private:
    std::string path_;
    UndoneOnSignal directory_;
    std::list<UndoneOnSignal> files_;
};

// What a program printed and how it ended.
struct ProgramResult {
    bool exited = false;
    int status = -1;  // the exit status, or -1 if the program did not exit normally
    int signal = 0;   // the signal that ended it, or 0
    std::string out;
    std::string err;
};

struct ProgramOptions {
    // NAME=value entries that replace or extend the environment the program inherits.
    std::vector<std::string> environment;
    // The longest file the program may write (RLIMIT_FSIZE), as `ulimit -f` sets it: a write past
    // it raises SIGXFSZ, and fails with EFBIG where that signal is ignored.
    rlim_t file_size_limit = RLIM_INFINITY;
};

// A program started with `argv` (argv[0] is its path: no shell, no search of PATH), its
// standard output and error collected through pipes. While it runs, a signal's clean-up kills it
// and waits for its end.
class Program {
public:
    // Throws BuildError("ARGV0: cannot run: reason") if it cannot be started.
    explicit Program(const std::vector<std::string>& argv, const ProgramOptions& options = {});
    // Kills the program and waits for it if finish() has not.
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    pid_t pid() const { return pid_; }
    // Collects the output until the program closes it, and waits for its end.
    ProgramResult finish();

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    UndoneOnSignal child_;
};

// Program(argv, options).finish().
ProgramResult run_program(const std::vector<std::string>& argv,
                          const ProgramOptions& options = {});

}  // namespace image
