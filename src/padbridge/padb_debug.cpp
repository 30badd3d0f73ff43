/*
 * Formats printf-style lines into a 1 KB stack buffer and passes them to the core's sink, debug
 * lines only when their level is enabled. The sink's default print and debug write the bytes
 * unchanged to stdout and stderr and add no line end.
 */
#include "padbridge/padb_debug.h"

#include <cstdarg>
#include <cstdio>
#include <string_view>

void padb_sink::print(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
}

void padb_sink::debug(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
}

namespace {

std::string_view formatLine(char (&buf)[1024], const char *format, va_list args) {
    const int n = std::vsnprintf(buf, sizeof buf, format, args);
    if (n < 0) return {};
    // vsnprintf returns the full length it wanted, so a longer text is cut to the 1023 bytes that
    // fit before the terminator (n = 1500 gives 1023); a negative result gives an empty line.
    return {buf, static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1};
}

} // namespace

bool dbg_enabled(const padb_core &core, int level) {
    // Level 100 ignores msglevel entirely and depends only on the verbose switch.
    if (level == DBG_VERBOSE) return core.verbose != 0;
    return level <= core.msglevel;
}

void dbg_pmesg(const padb_core &core, int level, const char *format, ...) {
    // Checking before va_start means a disabled level costs no formatting.
    if (core.sink == nullptr || !dbg_enabled(core, level)) return;
    char buf[1024];
    va_list args;
    va_start(args, format);
    const std::string_view line = formatLine(buf, format, args);
    va_end(args);
    core.sink->debug(line);
}

void padb_print(const padb_core &core, const char *format, ...) {
    if (core.sink == nullptr) return;
    char buf[1024];
    va_list args;
    va_start(args, format);
    const std::string_view line = formatLine(buf, format, args);
    va_end(args);
    core.sink->print(line);
}
