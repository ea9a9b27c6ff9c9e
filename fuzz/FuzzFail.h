#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

// A broken promise of the code under test: said on stderr, then abort(),
// which libFuzzer records as a crash with the input that caused it.
[[noreturn]] inline void FuzzFail(const char* target, const std::string& what) {
    std::fprintf(stderr, "%s: %s\n", target, what.c_str());
    std::abort();
}
