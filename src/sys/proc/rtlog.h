// The real-time log ring: a thread that may not print (the audio thread, the effects on it, the
// waveform renderer) hands a line over as a fixed-size record (a literal format and its
// numbers or constant texts) without locking or allocating; a normal thread prints it later
// with the record's own printer, so the text is exactly what printf would have given.
#pragma once

#include <cstddef>
#include <cstdio>

// Bytes a record may carry.
inline constexpr std::size_t RTLOG_RECORD_BYTES = 128;
// Slots of the ring; a full ring drops the line and counts it.
inline constexpr std::size_t RTLOG_SLOTS = 512;

// Prints one record to out. Runs on the printing thread.
using rtlog_printer = void (*)(const void *record, FILE *out);

// Needs: size <= RTLOG_RECORD_BYTES, printer not null. Real-time safe and lock-free; any
// number of threads may push at once. Returns: true when queued, false when the ring was full
// (the line is counted as dropped) or the record too large.
bool rtlog_push(rtlog_printer printer, const void *record, std::size_t size);

// Prints every queued line in order to out, then, when lines were dropped since the last
// report, "rtlog: %lu lines dropped\n". One printing thread at a time. Returns: lines printed.
std::size_t rtlog_drain(FILE *out);

// Starts the printing thread (printing to standard output) if it is not running; it prints each
// line soon after it is pushed. Not for a real-time thread.
void rtlog_start();

// Needs: no thread pushes meanwhile (the real-time threads have ended).
// Stops the printing thread, printing whatever is still queued first. Safe without a start.
void rtlog_stop();

// Lines dropped since the process started.
unsigned long rtlog_dropped_total();
