#include "image/output_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "image/build_error.h"
#include "image/host_files.h"

namespace image {

namespace fs = std::filesystem;

namespace {

constexpr int kMaxLinks = 40;  // as many as the kernel follows in one path

BuildError cannot_write(const std::string& path, int error) {
    return BuildError(path + ": cannot write: " + strerror(error));
}

}  // namespace

std::string output_target(const std::string& path) {
    fs::path p = path;
    for (int links = 0;; ++links) {
        struct stat st;
        if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p.string();
        if (links == kMaxLinks) throw cannot_write(path, ELOOP);
        std::error_code error;
        const fs::path target = fs::read_symlink(p, error);
        if (error) throw cannot_write(path, error.value());
        p = target.is_absolute() ? target : p.parent_path() / target;
    }
}

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {
    if (path_.empty() || path_.back() == '/')
        throw BuildError(path_ + ": not a file name");
    struct stat st;
    const bool exists = stat(path_.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode))
        throw BuildError(path_ + ": cannot write: it is a directory");
    if (exists && !S_ISREG(st.st_mode)) {
        // A device or fifo is opened only when the image is complete: opening a fifo waits for
        // its reader.
        in_place_ = true;
        if (access(path_.c_str(), W_OK) != 0) throw cannot_write(path_, errno);
        return;
    }
    target_ = output_target(path_);
    // A name of fixed length: it fits wherever the target's name fits.
    const fs::path folder = fs::path(target_).parent_path();
    temp_ = ((folder.empty() ? fs::path(".") : folder) / ".mkloader-XXXXXX").string();
    int e = 0;
    {
        const SignalsHeld held;
        fd_ = mkostemp(temp_.data(), O_CLOEXEC);
        if (fd_ < 0) e = errno;
        else removed_.file(temp_);
    }
    if (fd_ < 0) {
        temp_.clear();
        throw cannot_write(path_, e);
    }
    // mkostemp makes the file private; an output file gets the usual permissions.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd_, 0666 & ~mask);
}

OutputFile::~OutputFile() { discard(); }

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
    if (in_place_) {
        bytes_ = bytes;
        return;
    }
    const int e = write_all(fd_, bytes);
    if (e != 0) {
        discard();
        throw cannot_write(path_, e);
    }
}

void OutputFile::commit(const std::vector<OutputFile*>& outputs) {
    // The files are completed first, then the devices and fifos written, which cannot be taken
    // back; last, with the signals held, the files are renamed into place and all are kept.
    for (OutputFile* o : outputs) {
        if (o->in_place_) continue;
        const int fd = o->fd_;
        o->fd_ = -1;
        if (close(fd) != 0) throw cannot_write(o->path_, errno);
    }
    for (OutputFile* o : outputs) {
        if (!o->in_place_) continue;
        const int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC;
        int fd;
        while ((fd = open(o->path_.c_str(), flags)) < 0 && errno == EINTR) {
        }
        int e = fd < 0 ? errno : write_all(fd, o->bytes_);
        if (fd >= 0 && close(fd) != 0 && e == 0) e = errno;
        if (e != 0) throw cannot_write(o->path_, e);
        o->bytes_ = {};
    }
    std::vector<OutputFile*> renamed;
    renamed.reserve(outputs.size());
    const SignalsHeld held;
    for (OutputFile* o : outputs) {
        if (o->in_place_) continue;
        if (rename(o->temp_.c_str(), o->target_.c_str()) != 0) {
            const int e = errno;
            for (OutputFile* r : renamed) unlink(r->target_.c_str());
            throw cannot_write(o->path_, e);
        }
        o->temp_.clear();
        renamed.push_back(o);
    }
    for (OutputFile* o : outputs) o->removed_.clear();
}

}  // namespace image
