// A number on a measuring tool's command line (stretchmeter's folder is compiled into wavcheck
// and tonetrack too).
#pragma once

#include <cerrno>
#include <cmath>
#include <cstdlib>

// Returns: whether text is a whole finite number, then in *out.
inline bool tool_number(const char *text, double *out) {
    char *end = nullptr;
    errno = 0;
    const double v = std::strtod(text, &end);
    if (errno != 0 || end == text || *end != '\0' || !std::isfinite(v)) return false;
    *out = v;
    return true;
}
