/*
 * Connects the engine's audio-thread logging to the real-time log ring. Each chain line is copied
 * whole into a ring record, which printLine formats later. pbLine first turns playback controller
 * lines into chain lines, one argument at a time.
 */
#include "snd_rtlog.h"

#include "snd/playback/pb_log.h"
#include "sys/proc/rtlog.h"

#include <cstdio>

namespace {

static_assert(sizeof(fx_log_line) <= RTLOG_RECORD_BYTES, "a chain line fits a ring record");

void printLine(const void *record, FILE *out) {
    char text[1024];
    const auto &line = *static_cast<const fx_log_line *>(record);
    const std::size_t n = fx_log_format(line, text, sizeof text);
    // A length of 1024 or more is capped at 1023 characters.
    std::fwrite(text, 1, n < sizeof text ? n : sizeof text - 1, out);
}

// A controller line as a chain line: numbers, reals and constant texts keep their kinds.
void pbLine(void *, const char *fmt, std::span<const pb_log_arg> args) {
    fx_log_line line{fmt, 0, {}};
    for (const pb_log_arg &a : args) {
        // Arguments beyond FX_LOG_MAX_ARGS are dropped, and the line is still logged with the
        // first ones.
        if (line.count == FX_LOG_MAX_ARGS) break;
        fx_log_arg &out = line.args[line.count++];
        switch (a.type) {
        case pb_log_arg::kind::num:
            out.kind = FX_LOG_INT;
            out.i = a.num;
            break;
        case pb_log_arg::kind::real:
            out.kind = FX_LOG_FLOAT;
            out.f = a.real;
            break;
        case pb_log_arg::kind::text:
            out.kind = FX_LOG_TEXT;
            out.text = a.text;
            break;
        }
    }
    snd_rtlog_sink(line);
}

} // namespace

const pb_log_sink snd_rtlog_pb_sink{pbLine, nullptr};

void snd_rtlog_sink(const fx_log_line &line) {
    // The record holds a copy of the line, so a stack line may go out of scope once this returns.
    rtlog_push(printLine, &line, sizeof line);
}
