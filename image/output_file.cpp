/*
 * Writes an output through a hidden temporary file beside the target, which commit() renames into
 * place. The constructor opens the file, write() appends to it, and after commit() only withdraw()
 * still acts on the target. fd_, temp_ and committed_ record how far this has gone, and removed_
 * is switched along with them under SignalsHeld.
 */
#include "image/output_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "image/build_error.h"

namespace image {

namespace {

// The temporary file must share the target's directory because rename works only within one file
// system. "a/b" gives "a", "/b" gives "/" and "b" gives ".".
std::string directory_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string base_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {
    if (path_.empty() || path_.back() == '/')
        throw BuildError(path_ + ": not a file name");
    struct stat st;
    if (stat(path_.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        throw BuildError(path_ + ": cannot write: it is a directory");
    const std::string directory = directory_of(path_);
    temp_ = directory + "/." + base_of(path_) + ".XXXXXX";
    int e = 0;
    {
        const SignalsHeld held;
        fd_ = mkstemp(temp_.data());
        if (fd_ < 0) e = errno;
        else removed_.file(temp_);
    }
    if (fd_ < 0) {
        temp_.clear();
        throw BuildError(path_ + ": cannot write: " + strerror(e));
    }
    // mkstemp makes the file private; an output file gets the usual permissions.
    const mode_t mask = umask(0);
    umask(mask);
    // With a umask of 022 this gives 0644.
    fchmod(fd_, 0666 & ~mask);
}

OutputFile::~OutputFile() {
    if (!committed_) discard();
}

// Can be repeated: the cleared fd_ and temp_ turn a second call, such as the destructor's after a
// failed write, into a no-op.
void OutputFile::discard() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    const SignalsHeld held;
    if (!temp_.empty()) unlink(temp_.c_str());
    temp_.clear();
    removed_.clear();
}

void OutputFile::write(const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int e = errno;
            discard();
            throw BuildError(path_ + ": cannot write: " + strerror(e));
        }
        done += static_cast<size_t>(n);
    }
}

void OutputFile::commit() {
    const int fd = fd_;
    // Given up before close, which must not be tried twice on the same number, even by discard()
    // after a failure.
    fd_ = -1;
    int e = 0;
    {
        const SignalsHeld held;
        // Closing first lets a late write error stop the rename, so the old target survives. On
        // success the registration moves from the temporary name to the target.
        if (close(fd) != 0 || rename(temp_.c_str(), path_.c_str()) != 0) e = errno;
        else removed_.file(path_);
    }
    if (e != 0) {
        discard();
        throw BuildError(path_ + ": cannot write: " + strerror(e));
    }
    temp_.clear();
    committed_ = true;
}

void OutputFile::withdraw() {
    const SignalsHeld held;
    // Without a commit the target is not ours and stays. A file that the commit replaced is not
    // brought back.
    if (committed_) unlink(path_.c_str());
    committed_ = false;
    removed_.clear();
}

}  // namespace image
