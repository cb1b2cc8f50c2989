// The output files of a build, which appear complete and together, or not at all.
//
// An output that does not exist yet or is a regular file is written to a temporary file in its
// folder and renamed over it by commit(). A symbolic link is followed: the file that it names
// gets the image in the same way, in that file's folder, and the link stays. An output that
// exists and is neither (a character or block device, a fifo) is written in place by commit(),
// after every other output is complete; it is never removed or replaced, and nothing is written
// to it before then.
//
// Until commit(), and if anything fails, the outputs are left as they were and the temporary
// files are removed. A signal's clean-up (see signal_cleanup.h) removes the temporary files as
// well; once committed, the outputs stay. A device or fifo that a signal interrupts while it is
// written keeps what it has got (it cannot be removed), and the other outputs are given up.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "image/signal_cleanup.h"

namespace image {

// The file that an output named `path` writes once the symbolic links of its last part are
// followed: an existing file, or the one to be made. Throws BuildError("PATH: cannot write: ...")
// for a loop or a link that cannot be read.
std::string output_target(const std::string& path);

class OutputFile {
public:
    // Creates the temporary file at once, so that an unwritable target is refused before any
    // work is done. Throws BuildError("PATH: reason").
    explicit OutputFile(std::string path);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // The output's bytes: written to the temporary file, or kept for commit() (in place).
    void write(const std::vector<uint8_t>& bytes);
    const std::string& path() const { return path_; }
    bool in_place() const { return in_place_; }

    // Makes all of `outputs` appear: the devices and fifos written, then every file renamed over
    // its target at once. Throws BuildError naming the output that failed, and gives up the
    // others: no file appears (one renamed already is removed again); a device or fifo may hold
    // a part.
    static void commit(const std::vector<OutputFile*>& outputs);
    void commit() { commit({this}); }

private:
    void discard();

    std::string path_;
    std::string target_;  // the file that the temporary file is renamed to
    std::string temp_;
    int fd_ = -1;
    bool in_place_ = false;
    std::vector<uint8_t> bytes_;  // in place: what commit() writes
    UndoneOnSignal removed_;      // the temporary file
};

}  // namespace image
