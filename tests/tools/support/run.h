// Runs a program with an argument vector (no shell) and collects what it printed.
#pragma once

#include <string>
#include <vector>

struct RunResult {
    int status = -1;  // exit status, or -1 if it did not exit normally
    std::string out;
    std::string err;
};

RunResult run(const std::vector<std::string>& argv);

std::string read_text(const std::string& path);
