// Debug and console lines of padbridge, by level: a level-100 line only in verbose mode, any
// other level when it is at most the debug level.
#pragma once

#include "padbridge/padb_core.h"

inline constexpr int DBG_PAIRING = 3;
inline constexpr int DBG_DETAIL = 10;
inline constexpr int DBG_TRAFFIC = 20;
inline constexpr int DBG_CONFIG = 30;
inline constexpr int DBG_VERBOSE = 100;

// Returns: whether a line of level would be written.
bool dbg_enabled(const padb_core &core, int level);

// Needs: printf format and arguments. Guarantees: the formatted text (cut at 1023 bytes) goes
// to the sink's debug stream when dbg_enabled; nothing is formatted otherwise.
void dbg_pmesg(const padb_core &core, int level, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

// Needs: printf format and arguments. Guarantees: the text (cut at 1023 bytes) goes to the
// sink's standard output stream.
void padb_print(const padb_core &core, const char *format, ...) __attribute__((format(printf, 2, 3)));
