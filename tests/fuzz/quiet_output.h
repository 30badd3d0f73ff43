// For the fuzz targets whose code under test prints a line for a refused input: millions of
// inputs a second would print gigabytes.
#pragma once

#include <cstdio>

namespace fuzzquiet {

// Guarantees: standard output and the standard error stream go nowhere; once per process.
// Descriptor 2 stays as it is: libFuzzer and the sanitizers write their reports there, and only
// the stream the program prints through is swapped.
inline void silence() {
    static const bool done = [] {
        if (FILE *nowhere = std::fopen("/dev/null", "w"); nowhere != nullptr) stderr = nowhere;
        return std::freopen("/dev/null", "w", stdout) != nullptr;
    }();
    (void)done;
}

} // namespace fuzzquiet
