// The engine's lines from the audio thread: each goes to the real-time log ring as a chain log
// line (format and up to six numbers or constant texts) and is printed by the ring's printer.
#pragma once

#include "snd/effects/fx_log.h"

// The chain's sink bound to the ring; real-time safe.
void snd_rtlog_sink(const fx_log_line &line);

struct pb_log_sink;
// The playback controller's and keylock's sink bound to the same ring, so that their lines
// never print from the audio thread; real-time safe.
extern const pb_log_sink snd_rtlog_pb_sink;

// Logs one line from the audio thread: snd_rtlog("XRUN/SUSPEND recovery failed: %s\n", text).
// Needs: the same arguments as fx_log. Real-time safe.
template <typename... Args>
void snd_rtlog(const char *format, Args... args) {
    static_assert(sizeof...(Args) <= FX_LOG_MAX_ARGS, "a log line carries at most six arguments");
    fx_log_line line{format, static_cast<u32>(sizeof...(Args)), {fx_log_detail::pack(args)...}};
    snd_rtlog_sink(line);
}
