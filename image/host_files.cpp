/*
 * Reads and writes whole files, keeps a temporary directory, and runs child programs while
 * collecting their output. System errors become BuildError or its subclasses, except in write_all,
 * which returns the error number. A Program forks and learns in its constructor whether the exec
 * worked; finish() then drains both output pipes and reaps the child, and the destructor kills a
 * child that was not finished. Directories, files and children are registered with UndoneOnSignal
 * members, with SignalsHeld guards around the steps where a resource and its registration must
 * change together.
 */
#include "image/host_files.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

extern char** environ;

namespace image {

namespace {

std::string reason(int error) { return strerror(error); }

// Closes the descriptor on every way out, including a throw. It cannot be copied, as two owners
// would close the same number twice; a negative value from a failed open is left alone.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

FileError::FileError(const std::string& path, int error)
    : BuildError(path + ": " + reason(error)), error(error) {}

ReadError::ReadError(const std::string& path, int error, uint64_t length)
    : FileError(path, error), length(length) {}

std::vector<uint8_t> read_file(const std::string& path, uint64_t max_length) {
    const FileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) throw ReadError(path, errno);
    struct stat st;
    // Asks the open descriptor, not the path, so the answer is about the very file that is read
    // below.
    if (fstat(fd.get(), &st) != 0) throw ReadError(path, errno);
    if (S_ISDIR(st.st_mode)) throw ReadError(path, EISDIR);
    const bool regular = S_ISREG(st.st_mode);
    if (regular && static_cast<uint64_t>(st.st_size) > max_length)
        throw ReadError(path, EFBIG, static_cast<uint64_t>(st.st_size));

    std::vector<uint8_t> bytes;
    bytes.reserve(regular ? static_cast<size_t>(st.st_size) : 0);
    uint8_t buffer[1 << 16];
    for (;;) {
        const ssize_t n = read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw ReadError(path, errno);
        }
        if (n == 0) break;
        bytes.insert(bytes.end(), buffer, buffer + n);
        // Still needed after the size check: a pipe or device states no length, and a regular file
        // can grow while it is read. At most one buffer beyond the cap is ever held.
        if (bytes.size() > max_length) throw ReadError(path, EFBIG);
    }
    return bytes;
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw FileError(path, errno);
    const int e = write_all(fd, bytes);
    // A failed close counts as a failed write, but an earlier error from write_all takes
    // precedence. The descriptor is closed in both cases.
    if (close(fd) != 0 && e == 0) throw FileError(path, errno);
    if (e != 0) throw FileError(path, e);
}

int write_all(int fd, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno != EINTR) return errno;
        // A write may take only part of the data: if 4 of 10 bytes go out, the next call starts at
        // byte 4 with 6 left.
        if (n > 0) done += static_cast<size_t>(n);
    }
    return 0;
}

TemporaryDirectory::TemporaryDirectory() {
    std::error_code ec;
    std::string base = std::filesystem::temp_directory_path(ec).string();
    if (ec) base = "/tmp";
    std::string pattern = base + "/mkloader-XXXXXX";
    // Lives to the end of the constructor, so that it spans both the making of the directory and
    // its registration.
    const SignalsHeld held;
    // mkdtemp replaces the six X characters in place, so `pattern` holds the real path afterwards.
    if (!mkdtemp(pattern.data()))
        throw BuildError(base + ": cannot make a temporary directory: " + reason(errno));
    path_ = pattern;
    directory_.directory(path_);
}

TemporaryDirectory::~TemporaryDirectory() {
    std::error_code ec;
    // The overload with an error code is used because a destructor must not throw on a failed
    // removal. The registrations are members and so outlast this call.
    std::filesystem::remove_all(path_, ec);
}

std::string TemporaryDirectory::file(const std::string& name) {
    const std::string path = path_ + "/" + name;
    // The path is registered before the caller creates the file. A list keeps its elements in
    // place as more are added.
    files_.emplace_back();
    files_.back().file(path);
    return path;
}

Program::Program(const std::vector<std::string>& argv, const ProgramOptions& options) {
    // Both pointer arrays are built before the fork, since allocating memory in the child is not
    // async-signal-safe. They point into the strings of `argv` and `options`.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // The inherited environment, with the options' entries in place of those of the same name.
    std::vector<char*> environment;
    for (char** e = environ; *e; ++e) {
        const char* equals = strchr(*e, '=');
        // The length includes the equals sign, so an option LANG=C replaces LANG=de but not
        // LANGUAGE=de.
        const size_t name = equals ? static_cast<size_t>(equals - *e) + 1 : strlen(*e);
        bool replaced = false;
        for (const std::string& o : options.environment)
            replaced = replaced || o.compare(0, name, *e, name) == 0;
        if (!replaced) environment.push_back(*e);
    }
    for (const std::string& o : options.environment)
        environment.push_back(const_cast<char*>(o.c_str()));
    environment.push_back(nullptr);

    // out, err, and the pipe through which the child reports a failed exec (a successful one
    // closes it).
    int pipes[3][2];
    // Close-on-exec keeps the pipe ends out of the new program; the copies that dup2 makes on
    // standard output and error do not carry the flag.
    for (int i = 0; i < 3; ++i) {
        if (pipe2(pipes[i], O_CLOEXEC) == 0) continue;
        const int e = errno;
        for (int j = 0; j < i; ++j) close(pipes[j][0]), close(pipes[j][1]);
        throw BuildError(argv[0] + ": cannot run: " + reason(e));
    }
    int* out = pipes[0];
    int* err = pipes[1];
    int* failure = pipes[2];
    int fork_error = 0;
    {
        const SignalsHeld held;
        pid_ = fork();
        // Saved at once, as the calls that follow may change errno.
        fork_error = errno;
        if (pid_ == 0) {
            // Only async-signal-safe calls from here to the exec.
            release_signals_in_child(held);
            dup2(out[1], STDOUT_FILENO);
            dup2(err[1], STDERR_FILENO);
            if (options.file_size_limit != RLIM_INFINITY) {
                const struct rlimit limit = {options.file_size_limit, options.file_size_limit};
                setrlimit(RLIMIT_FSIZE, &limit);
            }
            execve(args[0], args.data(), environment.data());
            const int e = errno;
            (void)!write(failure[1], &e, sizeof e);
            // Leaves without running the exit handlers or flushing the stdio buffers that the
            // child copied from its parent.
            _exit(127);
        }
        if (pid_ > 0) child_.child(pid_);
    }
    // The parent must give up its write ends: while it holds them, neither the read below nor the
    // loop in finish() would see the end of the data.
    close(out[1]);
    close(err[1]);
    close(failure[1]);
    int exec_error = 0;
    ssize_t n;
    // Blocks until the exec has succeeded, which closes the pipe and gives 0, or has failed, which
    // delivers the error number.
    while ((n = read(failure[0], &exec_error, sizeof exec_error)) < 0 && errno == EINTR) {
    }
    close(failure[0]);
    out_ = out[0];
    err_ = err[0];
    if (pid_ < 0 || n > 0) {
        close(out_);
        close(err_);
        out_ = err_ = -1;
        if (pid_ < 0) throw BuildError(argv[0] + ": cannot run: " + reason(fork_error));
        // The destructor does not run for a constructor that throws, so the child is reaped here;
        // with both descriptors at -1, finish() goes straight to the wait.
        finish();
        throw BuildError(argv[0] + ": cannot run: " + reason(exec_error));
    }
}

Program::~Program() {
    if (pid_ <= 0) return;
    // Comes before finish(), which would otherwise wait for as long as the program chose to run.
    kill(pid_, SIGKILL);
    try {
        finish();
    } catch (const BuildError&) {
    }
}

ProgramResult Program::finish() {
    ProgramResult r;
    // A second call finds pid_ at -1 and returns an empty result.
    if (pid_ <= 0) return r;
    struct pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    std::string* sinks[2] = {&r.out, &r.err};
    int open_pipes = (out_ >= 0) + (err_ >= 0);
    while (open_pipes > 0) {
        // Both pipes are watched together: reading one to its end first could hang with the child
        // blocked on the other, full one.
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            throw BuildError("poll: " + reason(errno));
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                // poll ignores a negative descriptor, so the remaining pipe can be waited for
                // alone.
                fds[i].fd = -1;
                --open_pipes;
            }
        }
    }
    out_ = err_ = -1;
    // Wait without reaping first, so that the registration ends together with the child.
    siginfo_t info;
    while (waitid(P_PID, pid_, &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    int status = 0;
    {
        // Once reaped, the process number can be given to another process, so the reaping and the
        // end of the registration must not be separated.
        const SignalsHeld held;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        child_.clear();
    }
    pid_ = -1;
    r.exited = WIFEXITED(status);
    // An exit with 3 gives status 3 and signal 0; a death by SIGKILL gives status -1 and signal 9.
    r.status = r.exited ? WEXITSTATUS(status) : -1;
    r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return r;
}

ProgramResult run_program(const std::vector<std::string>& argv, const ProgramOptions& options) {
    return Program(argv, options).finish();
}

}  // namespace image
