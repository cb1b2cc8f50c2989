// A program run on a pseudo-terminal of its own (its standard input, output and error), as from
// a shell on a terminal. The terminal turns each line end the program writes into "\r\n".
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class Terminal {
public:
    // Starts argv[0] (a path, no search of PATH) with the NAME=value entries of `environment`
    // in its environment, ahead of those it inherits.
    explicit Terminal(const std::vector<std::string>& argv,
                      const std::vector<std::string>& environment = {});
    // Kills the program and waits for it if finish() has not.
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    pid_t pid() const { return pid_; }
    // Reads until `text` has appeared (true) or the program has closed the terminal (false).
    bool read_until(const std::string& text);
    // Reads until the program has closed the terminal and waits for its end: its wait status.
    int finish();
    // What the program has written so far.
    const std::string& seen() const { return seen_; }

private:
    bool read_more();

    pid_t pid_ = -1;
    int master_ = -1;
    int status_ = 0;
    std::string seen_;
};
