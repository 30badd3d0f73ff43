// What the command-line fuzz targets share: the input as NUL-separated arguments, and a quiet
// stdout, stderr and getopt: a refused option prints a line, and millions of inputs a second
// would print gigabytes.
#pragma once

#include "quiet_output.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <getopt.h>
#include <string>
#include <vector>

namespace argsfuzz {

// Guarantees: as fuzzquiet::silence, and getopt prints no complaints; once per process.
inline void quiet() {
    static const bool done = [] {
        opterr = 0;
        fuzzquiet::silence();
        return true;
    }();
    (void)done;
}

// Returns: the input split at its NUL bytes (at least one, possibly empty, text), at most
// max_args + 1 texts.
inline std::vector<std::string> split(const uint8_t *data, size_t size, std::size_t max_args) {
    std::vector<std::string> texts(1);
    for (size_t i = 0; i < size && texts.size() <= max_args; ++i) {
        if (data[i] == 0)
            texts.emplace_back();
        else
            texts.back() += static_cast<char>(data[i]);
    }
    return texts;
}

} // namespace argsfuzz
