#include "support/terminal.h"

#include <errno.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

extern char** environ;

Terminal::Terminal(const std::vector<std::string>& argv,
                   const std::vector<std::string>& environment) {
    std::vector<char*> args, env;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : environment) env.push_back(const_cast<char*>(e.c_str()));
    for (char** e = environ; *e; ++e) env.push_back(*e);
    env.push_back(nullptr);
    pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ < 0) throw std::runtime_error("forkpty failed");
    if (pid_ == 0) {
        execve(args[0], args.data(), env.data());
        _exit(127);
    }
}

Terminal::~Terminal() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        finish();
    }
    if (master_ >= 0) close(master_);
}

bool Terminal::read_more() {
    char buffer[4096];
    ssize_t n;
    while ((n = read(master_, buffer, sizeof buffer)) < 0 && errno == EINTR) {
    }
    if (n <= 0) return false;  // EIO once every holder of the terminal has closed it
    seen_.append(buffer, static_cast<size_t>(n));
    return true;
}

bool Terminal::read_until(const std::string& text) {
    while (seen_.find(text) == std::string::npos)
        if (!read_more()) return false;
    return true;
}

int Terminal::finish() {
    if (pid_ < 0) return status_;
    while (read_more()) {
    }
    while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return status_;
}
