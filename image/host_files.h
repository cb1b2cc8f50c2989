// File helpers of the host-side image build.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace image {

// Reads a whole file; throws BuildError("PATH: reason").
std::vector<uint8_t> read_file(const std::string& path);

// Writes a whole file (used for the build's own temporary files); throws BuildError.
void write_file(const std::string& path, const std::vector<uint8_t>& bytes);

// A private directory for temporary files, removed with everything in it on destruction.
class TemporaryDirectory {
public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Runs `argv` (argv[0] is the program's path; no shell is involved) with its standard output
// and error going to `log_path`. Returns the exit status, or throws BuildError if it cannot be
// started or ends by a signal.
int run_program(const std::vector<std::string>& argv, const std::string& log_path);

}  // namespace image
