// The log call of the deck signal chain (effect slot, effects, gain stage, equalizer, mixer).
// These run on the real-time audio thread, which never prints: a line is handed, as a format
// and up to six arguments, to one sink that the engine binds to its lock-free log ring; a
// normal thread prints it later with the exact text. Tools and tests bind a sink that prints
// at once or keeps the lines.
#pragma once

#include "orvsys/orvint.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

inline constexpr u32 FX_LOG_MAX_ARGS = 6;

enum fx_log_kind : u8 {
    FX_LOG_INT = 0,   // any signed integer, widened
    FX_LOG_UINT = 1,  // any unsigned integer, bool or pointer, widened
    FX_LOG_FLOAT = 2, // float or double, widened
    FX_LOG_TEXT = 3,  // a constant text that outlives the line (a literal or a static table)
};

struct fx_log_arg {
    fx_log_kind kind;
    union {
        s64 i;
        u64 u;
        double f;
        const char *text;
    };
};

// One line: a printf-style format (a literal: only the pointer is kept) and its arguments.
struct fx_log_line {
    const char *format;
    u32 count;
    fx_log_arg args[FX_LOG_MAX_ARGS];
};

// Receives each line. Called on the thread that logs, so the engine's sink must be real-time
// safe; the line is valid only during the call.
using fx_log_sink = void (*)(const fx_log_line &line);

// Binds the sink every later line goes to; null (the start state) drops lines.
// Guarantees: a line logged after the call on any thread reaches the new sink.
void fx_log_bind(fx_log_sink sink);

// The sink in use, or null.
fx_log_sink fx_log_bound();

// The "-v" switch as the chain sees it: effects log their diagnostic lines only while it is on
// (off at start). Whoever binds the sink sets it (the engine from its `verbose` flag, tools
// from their own switch); the audio thread reads it every time it might log, so it is a
// relaxed atomic and may change at any time.
void fx_log_set_verbose(bool on);
bool fx_log_verbose();

// Hands a line to the bound sink; real-time safe when the sink is.
void fx_log_emit(const fx_log_line &line);

// Formats a line into buf (at most len bytes, NUL-terminated when len > 0), as printf would
// with the same format and arguments: flags, width and precision are honoured, length
// modifiers are taken from the stored kind, "%%" prints "%", a conversion without an argument
// or of the wrong kind prints as written. Returns the length the full text has (like
// snprintf). Not real-time safe (snprintf).
std::size_t fx_log_format(const fx_log_line &line, char *buf, std::size_t len);

// A sink that formats the line and writes it to standard output at once, for tools and tests
// that run the chain on a normal thread.
void fx_log_print(const fx_log_line &line);

namespace fx_log_detail {

template <typename T>
constexpr fx_log_arg pack(T v) {
    fx_log_arg a{};
    if constexpr (std::is_same_v<std::decay_t<T>, const char *> || std::is_same_v<std::decay_t<T>, char *>) {
        a.kind = FX_LOG_TEXT;
        a.text = v;
    } else if constexpr (std::is_pointer_v<T>) {
        a.kind = FX_LOG_UINT;
        a.u = reinterpret_cast<std::uintptr_t>(v);
    } else if constexpr (std::is_floating_point_v<T>) {
        a.kind = FX_LOG_FLOAT;
        a.f = static_cast<double>(v);
    } else if constexpr (std::is_same_v<T, bool> || std::is_unsigned_v<T>) {
        a.kind = FX_LOG_UINT;
        a.u = static_cast<u64>(v);
    } else {
        static_assert(std::is_integral_v<T> || std::is_enum_v<T>, "fx_log takes numbers and constant texts");
        a.kind = FX_LOG_INT;
        a.i = static_cast<s64>(v);
    }
    return a;
}

} // namespace fx_log_detail

// Logs one line: fx_log("FX delay delay = %f (%f of %f bpm)\n", d, f, bpm).
// Needs: format a literal; at most six arguments, each a number, an enum, a pointer or a
// constant text. Real-time safe when the bound sink is; does nothing without one.
template <typename... Args>
void fx_log(const char *format, Args... args) {
    static_assert(sizeof...(Args) <= FX_LOG_MAX_ARGS, "a log line carries at most six arguments");
    fx_log_line line{format, static_cast<u32>(sizeof...(Args)), {fx_log_detail::pack(args)...}};
    fx_log_emit(line);
}
