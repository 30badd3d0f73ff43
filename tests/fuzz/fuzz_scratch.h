// A scratch folder for the whole of a fuzz run: made on first use, removed with everything in it
// when the process exits, so that neither long runs nor the replays in the test suite leave
// folders behind. The fuzzer ends with exit(); a function-local object made after its exit
// handler is registered is destroyed before the handler runs, so the name lives in a plain array.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fuzzscratch {

// `prefix` is the folder's path without its random suffix ("/tmp/codecfuzz"); the first call
// chooses it for the process.
inline const char *folder(const char *prefix) {
    static char name[256];
    static const bool made = [prefix] {
        const int n = std::snprintf(name, sizeof name, "%s-XXXXXX", prefix);
        if (n <= 0 || static_cast<size_t>(n) >= sizeof name || mkdtemp(name) == nullptr) std::abort();
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(name, ignored);
        });
        return true;
    }();
    (void)made;
    return name;
}

} // namespace fuzzscratch
