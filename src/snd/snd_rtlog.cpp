/*
 * Each effect-chain log line goes into the real-time log ring along with printLine, which later
 * turns the stored record into text and writes it to a stream.
 */
#include "snd_rtlog.h"

#include "sys/rtlog.h"

#include <cstdio>

namespace {

static_assert(sizeof(fx_log_line) <= RTLOG_RECORD_BYTES, "a chain line fits a ring record");

void printLine(const void *record, FILE *out) {
    char text[1024];
    const auto &line = *static_cast<const fx_log_line *>(record);
    const std::size_t n = fx_log_format(line, text, sizeof text);
    // Writes at most 1023 bytes, so a formatted length of 1024 or more is cut short.
    std::fwrite(text, 1, n < sizeof text ? n : sizeof text - 1, out);
}

} // namespace

void snd_rtlog_sink(const fx_log_line &line) {
    rtlog_push(printLine, &line, sizeof line);
}
