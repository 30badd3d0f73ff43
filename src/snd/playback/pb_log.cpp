/*
 * Formats log calls with printf-style conversions over typed values and routes each call to a
 * swappable sink. pb_log_emit loads the bound sink atomically and calls it. The default sink
 * formats into a fixed 512-byte line and writes it to standard output. pb_log_format copies
 * literal text through put, which truncates but keeps counting, and passes each conversion with
 * its next value to format_one. format_one rebuilds the spec with the length modifier the value
 * needs before calling snprintf.
 */
#include "playback/pb_log.h"

#include "playback/pb_internal.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// g_sink starts out pointing here, and binding null points it back here.
constexpr pb_log_sink kStdoutSink{pb_log_stdout, nullptr};
std::atomic<const pb_log_sink *> g_sink{&kStdoutSink};

// Appends text to out at *pos, keeping the count of what would have been written.
void put(std::span<char> out, std::size_t *pos, const char *text, std::size_t len) {
    // One byte is always kept for the terminator; once pos reaches it, text is only counted.
    // Example: size 8, pos 5, len 10 copies 2 bytes and leaves pos at 15. An empty span copies
    // nothing.
    if (*pos + 1 < out.size()) {
        const std::size_t room = out.size() - 1 - *pos;
        std::memcpy(out.data() + *pos, text, len < room ? len : room);
    }
    *pos += len;
}

s64 as_num(const pb_log_arg &a) {
    if (a.type == pb_log_arg::kind::num) return a.num;
    // Text values give 0, and so does NaN, the only value for which a.real == a.real is false.
    // Reals are clamped to ±9.2e18 so the cast stays within s64.
    if (a.type != pb_log_arg::kind::real || !(a.real == a.real)) return 0;
    constexpr double lim = 9.2e18;
    return static_cast<s64>(a.real > lim ? lim : (a.real < -lim ? -lim : a.real));
}

// Formats one conversion: spec runs from '%' to the conversion letter. The length modifier
// is replaced by the one the value needs; without one, integers are taken as 32-bit, as the
// format's own types on the unit were.
int format_one(char *buf, std::size_t size, const char *spec, std::size_t spec_len, const pb_log_arg &a) {
    char fmt[32];
    std::size_t n = 0;
    bool wide = false;
    // Flags, width and precision are copied, but length letters are dropped, and any of them other
    // than 'h' marks the value wide. The n + 4 bound leaves room for "ll", the letter and the
    // terminator.
    for (std::size_t i = 0; i + 1 < spec_len && n + 4 < sizeof fmt; ++i) {
        const char c = spec[i];
        if (std::strchr("lzjtLqh", c)) {
            wide |= c != 'h';
            continue;
        }
        fmt[n++] = c;
    }
    const char conv = spec[spec_len - 1];
    switch (conv) {
    case 'c':
        return std::snprintf(buf, size, "%c", static_cast<int>(static_cast<unsigned char>(as_num(a))));
    case 'd':
    case 'i':
    case 'u':
    case 'x':
    case 'X':
    case 'o': {
        fmt[n++] = 'l';
        fmt[n++] = 'l';
        fmt[n++] = conv;
        fmt[n] = '\0';
        const u64 bits = static_cast<u64>(as_num(a));
        if (conv == 'd' || conv == 'i') {
            // Without a wide modifier the low 32 bits are read as signed, so -1 prints as -1 under
            // "%d" and also under "%ld".
            const long long v = wide ? static_cast<long long>(bits) : static_cast<s32>(static_cast<u32>(bits));
            return std::snprintf(buf, size, fmt, v);
        }
        // Example: -1 prints as 4294967295 under "%u" but as 18446744073709551615 under "%lu".
        const unsigned long long v = wide ? bits : static_cast<u32>(bits);
        return std::snprintf(buf, size, fmt, v);
    }
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
        fmt[n++] = conv;
        fmt[n] = '\0';
        return std::snprintf(buf, size, fmt, a.type == pb_log_arg::kind::real ? a.real : static_cast<double>(as_num(a)));
    case 's':
        fmt[n++] = 's';
        fmt[n] = '\0';
        // A null text prints "(null)". A non-text value prints as a plain decimal, and the spec's
        // flags and width are ignored.
        if (a.type == pb_log_arg::kind::text) return std::snprintf(buf, size, fmt, a.text ? a.text : "(null)");
        return std::snprintf(buf, size, "%lld", static_cast<long long>(as_num(a)));
    case 'p':
        return std::snprintf(buf, size, "%p", reinterpret_cast<void *>(static_cast<std::uintptr_t>(as_num(a))));
    default:
        // An unknown conversion letter produces no output, but it has still consumed a value.
        return 0;
    }
}

} // namespace

void pb_log_bind(const pb_log_sink *sink) {
    // The release store pairs with the acquire load in pb_log_emit.
    g_sink.store(sink ? sink : &kStdoutSink, std::memory_order_release);
}

std::size_t pb_log_format(std::span<char> out, const char *fmt, std::span<const pb_log_arg> args) {
    std::size_t pos = 0;
    std::size_t next_arg = 0;
    const char *p = fmt;
    while (*p) {
        const char *pct = std::strchr(p, '%');
        if (!pct) {
            put(out, &pos, p, std::strlen(p));
            break;
        }
        put(out, &pos, p, static_cast<std::size_t>(pct - p));
        if (pct[1] == '%') {
            put(out, &pos, "%", 1);
            p = pct + 2;
            continue;
        }
        // Flags, width, precision and length up to the conversion letter.
        const char *q = pct + 1;
        while (*q && std::strchr("-+ #0123456789.*hlLqjzt", *q)) ++q;
        // A spec cut off by the end of the format ends formatting, and the partial spec is
        // dropped.
        if (!*q) break;
        const std::size_t spec_len = static_cast<std::size_t>(q - pct) + 1;
        p = q + 1;
        // '*' specs print nothing and take no value. Conversions past the last value also print
        // nothing.
        if (std::memchr(pct, '*', spec_len) || next_arg >= args.size()) continue;
        char buf[128];
        const int n = format_one(buf, sizeof buf, pct, spec_len, args[next_arg++]);
        // snprintf returns the untruncated length, so one conversion is capped at 127 characters,
        // and only the capped length counts toward the result.
        if (n > 0) put(out, &pos, buf, static_cast<std::size_t>(n) < sizeof buf ? static_cast<std::size_t>(n) : sizeof buf - 1);
    }
    // The terminator goes at pos, or on the last byte when the text was truncated.
    if (!out.empty()) out[pos < out.size() ? pos : out.size() - 1] = '\0';
    return pos;
}

void pb_log_stdout(void *, const char *fmt, std::span<const pb_log_arg> args) {
    char line[512];
    const std::size_t n = pb_log_format(line, fmt, args);
    std::fputs(line, stdout);
    // The n > 0 test also keeps an empty format from reading before its start.
    if (n > 0 && fmt[std::strlen(fmt) - 1] == '\n') std::fflush(stdout);
}

void pb_log_emit(const char *fmt, std::span<const pb_log_arg> args) {
    const pb_log_sink *sink = g_sink.load(std::memory_order_acquire);
    // A sink without a function drops the line.
    if (sink && sink->fn) sink->fn(sink->ctx, fmt, args);
}
