// How a fuzz target reports a broken promise: one line on standard error, then abort(), which
// libFuzzer records as a crash together with the input that led to it.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <string>

[[noreturn]] inline void fuzz_fail(const char* what, const std::string& detail = "") {
    fprintf(stderr, "fuzz check failed: %s%s%s\n", what, detail.empty() ? "" : " ",
            detail.c_str());
    abort();
}
