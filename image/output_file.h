// An output file that appears whole or not at all: it is written to a temporary file in the
// target's directory and renamed over the target by commit(). Until then, and if anything fails,
// the target is left as it was and the temporary file is removed. A signal's clean-up (see
// signal_cleanup.h) removes the temporary file, and the committed target as long as the
// OutputFile lives: a build that is interrupted leaves none of its outputs.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "image/signal_cleanup.h"

namespace image {

class OutputFile {
public:
    // Creates the temporary file at once, so that an unwritable target is refused before any
    // work is done. Throws BuildError("PATH: reason").
    explicit OutputFile(std::string path);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void write(const std::vector<uint8_t>& bytes);
    void commit();
    // Removes the committed target again (when a later output of the same build fails).
    void withdraw();
    const std::string& path() const { return path_; }

private:
    void discard();

    std::string path_;
    std::string temp_;
    int fd_ = -1;
    bool committed_ = false;
    UndoneOnSignal removed_;  // the temporary file, or the committed target
};

}  // namespace image
