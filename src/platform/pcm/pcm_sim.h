// The simulated sound card: the host's stand-in for the unit's codec. A device name
// "sim:key=value,key=value,..." opens one of its devices (an empty list is the plain card).
//
// Timing. Every device of the process runs on CLOCK_MONOTONIC: period k of a started device
// ends at its start time plus k periods, an absolute deadline, so nothing drifts; linked
// devices start at the same instant. A capture read waits until its frames are in, which paces
// the engine as the unit's codec does. A playback period that finds too few frames is an
// underrun: with the stop threshold at the boundary ("never") the card plays silence for the
// rest and goes on; with a lower stop threshold the device stops in the XRUN state once that
// many frames are free, as ALSA's do. Starting playback with nothing queued fails with -EPIPE
// unless the stop threshold is the boundary, and a transfer that would have to wait on a
// device that is not running gives -EIO (with one line on standard error) instead of waiting
// for ever.
//
// Devices kept. The card keeps a closed device for the next open of the same name and stream
// (the engine closes its devices for a video and reopens them after it): that open takes the
// device again, its state as a newly opened one's, with its buffers, its taps and its
// microphone. Only the first open of a name and stream allocates (its first set-up too, when
// it is larger than 4096 frames of 4 channels), and the first set-up has the taps created
// (waiting for the card's thread); a reopen, its set-up, its transfers and its close neither
// allocate, open nor print on the caller's thread. The card's lock is taken as a device takes its own: only by
// device calls (never by the card's thread), so that a call waits only for another thread's
// device call on the card.
//
// The card's own thread does its file work: it writes the taps and the stats files, decodes
// the microphone ahead and prints the card's lines (each with "sim: " and the device's name).
// pcm_sim_sync waits for it; the process waits for it when it exits.
//
// Options:
//   pace=N        N times real time (default 1); 0 runs unpaced on a clock of its own that a
//                 wait moves on at once (give both devices the same pace)
//   out4=FILE     16-bit WAV of every channel the playback device plays
//   main=FILE     16-bit stereo WAV of channels 0 and 2 (the main output)
//   hp=FILE       16-bit stereo WAV of channels 1 and 3 (the headphone output)
//                 Taps are created at the device's first set-up, at its rate and channel
//                 count, and hold exactly the periods played, across closes and reopens of the
//                 name: a reopen appends. Their headers are patched every second of audio and
//                 at each close. A set-up at another rate adds nothing to them.
//   mic=FILE      what the capture device records, any audio file the decoder front end
//                 opens, at 44100 Hz; silence after its end, and without the option. A
//                 reopened device takes the file up where its last open left it
//   busy=N        the first N opens of this exact name answer -EBUSY
//   fail=WHAT     open, hw, sw, prepare, start or link fails (-ENODEV for open, -EIO otherwise)
//   rate=HZ       the only rate the device offers (default: any from 8000 to 192000)
//   period=N     the only period size it offers (default: 16 to 8192 frames)
//   buffer=N     the only buffer size it offers (default: 64 to 65536 frames)
//   xrun_at=N    the device enters XRUN when its period N is due, after N periods (once)
//   suspend_at=N the device is suspended when its period N is due, after N periods (once)
//   resume_eagain=K  resume answers -EAGAIN K times before it succeeds
//   link=ok|enosys   whether it can be linked (default enosys, as ALSA's software devices)
//   stats=FILE   written at each close: the lines of pcm_sim_stats_print for that open
#pragma once

#include "platform/pcm/pcm.h"

#include <cstdint>
#include <cstdio>

// What a simulated device measured since it was opened. Lateness is how long after the device
// could take (playback) or give (capture) a period the program moved it; a period moved more
// than half a period late counts as late. The mean period is the mean interval between the
// program's period transfers while the device ran, on CLOCK_MONOTONIC.
struct pcm_sim_stats {
    std::uint64_t periods;      // periods the device played or recorded
    std::uint64_t late_periods; // periods the program moved late
    std::uint64_t underruns;    // playback periods that found too few frames
    std::uint64_t overruns;     // capture periods that found the buffer full
    std::int64_t largest_lateness_us;
    double mean_period_us; // 0 until two periods have moved
};

// Needs: pcm open. Returns: 0 with *out filled for a simulated device, -EINVAL for ALSA's.
int pcm_sim_stats_get(pcm_t *pcm, pcm_sim_stats *out);

// Prints the stats as "name: value" lines, the format of the stats= file.
void pcm_sim_stats_print(FILE *out, const pcm_sim_stats &stats);

// For a normal thread: returns once the card's thread has done what the devices handed it
// before the call: taps written, patched at the closes and flushed, stats files written,
// lines printed.
void pcm_sim_sync();
