// The playback controller's only way out for text. It runs on the audio thread, so it never
// prints itself: each line leaves as a constant printf format with up to six values, and the
// engine binds a sink that hands them to its real-time log ring. Tests bind a capturing sink.
#pragma once

#include "orvsys/orvint.h"

#include <array>
#include <cstddef>
#include <span>
#include <type_traits>

// One value of a line: a number, a real or a constant text (a literal, never a buffer).
struct pb_log_arg {
    enum class kind : u8 { num, real, text };
    kind type;
    union {
        s64 num;
        double real;
        const char *text;
    };
    constexpr pb_log_arg(s64 v) : type(kind::num), num(v) {}
    constexpr pb_log_arg(double v) : type(kind::real), real(v) {}
    constexpr pb_log_arg(const char *v) : type(kind::text), text(v) {}
};

inline constexpr std::size_t PB_LOG_MAX_ARGS = 6;

// The logging call. fmt is a string literal whose conversions take args in order; a line
// may be built from several calls (only the last one ends in "\n").
using pb_log_fn = void (*)(void *ctx, const char *fmt, std::span<const pb_log_arg> args);

struct pb_log_sink {
    pb_log_fn fn;
    void *ctx;
};

// Needs: sink outlives its binding (or null: back to the standard-output sink). Bind before
// the audio thread starts; the pointer itself is swapped atomically.
void pb_log_bind(const pb_log_sink *sink);

// Formats one call with printf semantics into out (always terminated when out is not empty).
// Returns: the length the whole text would have. A conversion without a value prints nothing;
// a value of the wrong kind is converted (a number for "%s" prints as a number).
std::size_t pb_log_format(std::span<char> out, const char *fmt, std::span<const pb_log_arg> args);

// The default sink: formats and writes to standard output, flushing at each line end. For
// threads that may print; the engine replaces it before its audio thread starts.
void pb_log_stdout(void *ctx, const char *fmt, std::span<const pb_log_arg> args);

// The engine's audio-thread modules (controller, keylock) print through this call: it hands
// the line to the bound sink.
void pb_log_emit(const char *fmt, std::span<const pb_log_arg> args);

template <typename T>
constexpr pb_log_arg pb_to_arg(T v) {
    if constexpr (std::is_pointer_v<T>) {
        return pb_log_arg(static_cast<const char *>(v));
    } else if constexpr (std::is_floating_point_v<T>) {
        return pb_log_arg(static_cast<double>(v));
    } else {
        return pb_log_arg(static_cast<s64>(v));
    }
}

template <typename... A>
void pb_log(const char *fmt, A... args) {
    static_assert(sizeof...(A) <= PB_LOG_MAX_ARGS, "a log line carries at most six values");
    const std::array<pb_log_arg, sizeof...(A)> values{pb_to_arg(args)...};
    pb_log_emit(fmt, values);
}
