// The chain's log call: the bound sink, and the formatter that turns a stored line back into
// the text printf would have printed.
#include "effects/fx_log.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

// Bound once at start-up by a normal thread, read by the audio thread on every line.
std::atomic<fx_log_sink> g_sink{nullptr};
std::atomic<bool> g_verbose{false};

// Appends to a snprintf-style output: counts every character, stores what fits.
class Out {
public:
    Out(char *buf, std::size_t len) : buf_(buf), len_(len) {}

    void text(std::string_view s) {
        for (char c : s) put(c);
    }

    // One printf conversion with one argument, appended.
    template <typename T>
    void conversion(const char *directive, T value) {
        char scratch[128];
        const int n = std::snprintf(scratch, sizeof scratch, directive, value);
        if (n <= 0) return;
        if (static_cast<std::size_t>(n) < sizeof scratch) {
            text(std::string_view(scratch, static_cast<std::size_t>(n)));
            return;
        }
        // Wider than the scratch (a large width or a long text): print straight into the tail.
        const std::size_t room = used_ < len_ ? len_ - used_ : 0;
        if (room > 0) std::snprintf(buf_ + used_, room, directive, value);
        used_ += static_cast<std::size_t>(n);
    }

    std::size_t finish() {
        if (len_ > 0) buf_[used_ < len_ ? used_ : len_ - 1] = '\0';
        return used_;
    }

private:
    void put(char c) {
        if (used_ + 1 < len_) buf_[used_] = c;
        ++used_;
    }

    char *buf_;
    std::size_t len_;
    std::size_t used_ = 0;
};

struct Directive {
    std::string_view written;      // the conversion as it stands in the format
    char rebuilt[48];              // flags, width and precision with our own length modifier
    char conv;                     // the conversion character, 0 when the format ends first
};

// A double as printf's %d would want it: truncated, saturated, NaN as 0.
long long truncLL(double v) {
    if (!(v == v)) return 0;
    if (v >= 9.2e18) return 9200000000000000000LL;
    if (v <= -9.2e18) return -9200000000000000000LL;
    return static_cast<long long>(v);
}

bool isFlag(char c) {
    return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0' || c == '\'';
}
bool isLength(char c) {
    return c == 'h' || c == 'l' || c == 'L' || c == 'q' || c == 'j' || c == 'z' || c == 't';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Reads the conversion that starts at format[0] == '%'.
Directive readDirective(const char *format) {
    Directive s{};
    std::size_t i = 1;
    std::size_t keepEnd = 1; // flags, width and precision end here
    while (isFlag(format[i])) ++i;
    while (isDigit(format[i])) ++i;
    if (format[i] == '.') {
        ++i;
        while (isDigit(format[i])) ++i;
    }
    keepEnd = i;
    while (isLength(format[i])) ++i;
    s.conv = format[i];
    s.written = std::string_view(format, s.conv != '\0' ? i + 1 : i);
    const bool integer = std::strchr("diouxXc", s.conv) != nullptr && s.conv != '\0';
    const std::string_view kept(format, keepEnd);
    if (kept.size() + 4 > sizeof s.rebuilt) {
        s.conv = '\0'; // absurdly long: printed as written
        return s;
    }
    std::size_t o = 0;
    for (char c : kept) s.rebuilt[o++] = c;
    if (integer && s.conv != 'c') {
        s.rebuilt[o++] = 'l';
        s.rebuilt[o++] = 'l';
    }
    s.rebuilt[o++] = s.conv;
    s.rebuilt[o] = '\0';
    return s;
}

// Appends one conversion; false when the argument does not fit the conversion.
bool convert(Out &out, const Directive &s, const fx_log_arg &a) {
    const bool number = a.kind == FX_LOG_INT || a.kind == FX_LOG_UINT || a.kind == FX_LOG_FLOAT;
    const auto asSigned = [&]() -> long long {
        if (a.kind == FX_LOG_INT) return a.i;
        if (a.kind == FX_LOG_UINT) return static_cast<long long>(a.u);
        return truncLL(a.f);
    };
    switch (s.conv) {
    case 'd':
    case 'i':
        if (!number) return false;
        out.conversion(s.rebuilt, asSigned());
        return true;
    case 'o':
    case 'u':
    case 'x':
    case 'X':
        if (!number) return false;
        out.conversion(s.rebuilt, static_cast<unsigned long long>(asSigned()));
        return true;
    case 'c':
        if (!number) return false;
        out.conversion(s.rebuilt, static_cast<int>(asSigned()));
        return true;
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
    case 'a':
    case 'A': {
        if (!number) return false;
        const double v = a.kind == FX_LOG_FLOAT ? a.f
                         : a.kind == FX_LOG_INT ? static_cast<double>(a.i)
                                                : static_cast<double>(a.u);
        out.conversion(s.rebuilt, v);
        return true;
    }
    case 's':
        if (a.kind != FX_LOG_TEXT) return false;
        out.conversion(s.rebuilt, a.text != nullptr ? a.text : "(null)");
        return true;
    case 'p':
        if (a.kind != FX_LOG_UINT) return false;
        out.conversion(s.rebuilt, reinterpret_cast<void *>(static_cast<std::uintptr_t>(a.u)));
        return true;
    default:
        return false;
    }
}

} // namespace

void fx_log_bind(fx_log_sink sink) {
    g_sink.store(sink, std::memory_order_release);
}

fx_log_sink fx_log_bound() {
    return g_sink.load(std::memory_order_acquire);
}

void fx_log_set_verbose(bool on) {
    g_verbose.store(on, std::memory_order_relaxed);
}

bool fx_log_verbose() {
    return g_verbose.load(std::memory_order_relaxed);
}

void fx_log_emit(const fx_log_line &line) {
    const fx_log_sink sink = g_sink.load(std::memory_order_acquire);
    if (sink != nullptr) sink(line);
}

std::size_t fx_log_format(const fx_log_line &line, char *buf, std::size_t len) {
    Out out(buf, len);
    const char *f = line.format != nullptr ? line.format : "";
    const u32 count = line.count < FX_LOG_MAX_ARGS ? line.count : FX_LOG_MAX_ARGS;
    u32 next = 0;
    while (*f != '\0') {
        const char *pct = std::strchr(f, '%');
        if (pct == nullptr) {
            out.text(f);
            break;
        }
        out.text(std::string_view(f, static_cast<std::size_t>(pct - f)));
        if (pct[1] == '%') {
            out.text("%");
            f = pct + 2;
            continue;
        }
        const Directive d = readDirective(pct);
        if (d.conv == '\0' || next >= count || !convert(out, d, line.args[next])) {
            out.text(d.written);
        }
        if (d.conv != '\0') ++next;
        f = pct + d.written.size();
    }
    return out.finish();
}

void fx_log_print(const fx_log_line &line) {
    char text[512];
    const std::size_t n = fx_log_format(line, text, sizeof text);
    std::fwrite(text, 1, n < sizeof text ? n : sizeof text - 1, stdout);
}
