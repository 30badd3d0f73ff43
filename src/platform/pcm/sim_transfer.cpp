// The simulated card's clock and transfers: the card runs a device's periods lazily, up to
// the present, whenever the device is used; reads and writes wait for the next period's
// absolute deadline when the card has nothing for them.
#include "platform/pcm/sim_card.h"
#include "platform/pcm/sim_device.h"

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace pcmsim {
namespace {
constexpr std::int64_t kNsPerSecond = 1000000000;
} // namespace

// An unpaced card (pace 0) runs on its own virtual clock, which only waitUntil moves forward, so
// periods come as fast as the program calls; a paced card follows the monotonic clock.
std::int64_t Device::now() const {
    return options().pace == 0 ? card().virtualNs : monotonic_ns();
}

// Rounds up, so the instant returned is never before the frame is due; pace multiplies the rate,
// and pace 0 counts as 1. For example, 1 frame at 48000 Hz and pace 1 gives (1e9 + 47999) / 48000
// = 20834 ns. The 128-bit product keeps frames × 1e9 from overflowing.
std::int64_t Device::framesToNs(std::int64_t frames) const {
    const __int128 perSecond = static_cast<__int128>(rate_) * std::max(options().pace, 1u);
    const __int128 ns = (static_cast<__int128>(frames) * kNsPerSecond + perSecond - 1) / perSecond;
    return static_cast<std::int64_t>(ns);
}

// Rounds down, the reverse of framesToNs, so a period counts only once it has fully passed; a time
// at or before the start gives 0. For example, 10,000,000 ns at 48000 Hz gives 480 frames.
std::int64_t Device::nsToFrames(std::int64_t ns) const {
    if (ns <= 0) return 0;
    const __int128 perSecond = static_cast<__int128>(rate_) * std::max(options().pace, 1u);
    return static_cast<std::int64_t>(static_cast<__int128>(ns) * perSecond / kNsPerSecond);
}

// The instant the period after hw_ is complete, counted from the frame and time at which the
// stream started.
std::int64_t Device::nextPeriodDeadline() const {
    return startNs_ + framesToNs(hw_ - startHw_ + period_);
}

void Device::advance() {
    if (state_ != SND_PCM_STATE_RUNNING) return;
    // Elapsed frames are cut to whole periods. For example, with period 480, startHw_ 0 and 1250
    // frames elapsed, reached is 960, so two periods run when hw_ is 0.
    const std::int64_t reached = startHw_ + nsToFrames(now() - startNs_) / period_ * period_;
    while (state_ == SND_PCM_STATE_RUNNING && hw_ < reached) {
        // A fault takes the place of the period that is due.
        if (!xrunFired_ && periodsRun_ >= options().xrun_at) {
            xrunFired_ = true;
            enterState(SND_PCM_STATE_XRUN);
        } else if (!suspendFired_ && periodsRun_ >= options().suspend_at) {
            suspendFired_ = true;
            enterState(SND_PCM_STATE_SUSPENDED);
        } else {
            runPeriod();
        }
    }
}

void Device::runPeriod() {
    if (stream_ == SND_PCM_STREAM_PLAYBACK)
        runPlaybackPeriod();
    else
        runCapturePeriod();
    ++periodsRun_;
}

void Device::runPlaybackPeriod() {
    // The queued count can be below zero; the clamp then copies nothing, and the taps still get a
    // full period padded with zeros. For example, 300 queued of a 480-frame period gives 300
    // frames, then 180 zeros, and one underrun.
    const std::int64_t queued = appl_ - hw_;
    const std::size_t ch = channels_;
    std::fill(periodBuf_.begin(), periodBuf_.end(), std::int16_t{0});
    const std::int64_t have = std::clamp<std::int64_t>(queued, 0, period_);
    for (std::int64_t f = 0; f < have; ++f) {
        // Positions are absolute frame counts; the slot in the ring is the position modulo
        // buffer_, and each slot holds one interleaved frame.
        const std::size_t at = static_cast<std::size_t>((hw_ + f) % buffer_) * ch;
        std::copy_n(&ring_[at], ch, &periodBuf_[static_cast<std::size_t>(f) * ch]);
    }
    if (tapsTake_) card().thread.period(&files_, periodBuf_.data(), channels_, static_cast<std::size_t>(period_));
    if (queued < period_) ++underruns_;
    hw_ += period_;
    const std::int64_t left = appl_ - hw_;
    if (sw_.stop_threshold < sw_.boundary) {
        // buffer_ - left is the free room. For example, with buffer 1920 and nothing left, the
        // room 1920 reaches a stop threshold of 1920, so the stream stops in XRUN.
        if (static_cast<snd_pcm_uframes_t>(buffer_ - left) >= sw_.stop_threshold) enterState(SND_PCM_STATE_XRUN);
    } else if (left < 0) {
        // Never stopped: the card played silence, and the program's next frames play next.
        appl_ = hw_;
    }
}

void Device::runCapturePeriod() {
    const std::size_t ch = channels_;
    if (!options().mic.empty())
        card().thread.takeMic(&files_, periodBuf_.data(), channels_, static_cast<std::size_t>(period_));
    else
        std::fill(periodBuf_.begin(), periodBuf_.end(), std::int16_t{0});
    for (std::int64_t f = 0; f < period_; ++f) {
        const std::size_t at = static_cast<std::size_t>((hw_ + f) % buffer_) * ch;
        std::copy_n(&periodBuf_[static_cast<std::size_t>(f) * ch], ch, &ring_[at]);
    }
    hw_ += period_;
    const std::int64_t avail = hw_ - appl_;
    // If the stop threshold is not reached but more than a buffer is unread, appl_ moves up so
    // that exactly buffer_ frames remain. For example, 2400 unread in a 1920-frame buffer sets
    // appl_ to hw_ - 1920.
    if (sw_.stop_threshold < sw_.boundary && static_cast<snd_pcm_uframes_t>(avail) >= sw_.stop_threshold) {
        enterState(SND_PCM_STATE_XRUN);
    } else if (avail > buffer_) {
        // The oldest frames were overwritten.
        ++overruns_;
        appl_ = hw_ - buffer_;
    }
}

// Measures, for each period boundary a transfer crosses, how late the transfer came after that
// period could first be moved. A lateness of more than half a period counts as late; at 480 frames
// and 48000 Hz, that is more than 5 ms.
void Device::record(std::int64_t boundary) {
    if (state_ != SND_PCM_STATE_RUNNING) return; // priming before the start is not paced
    const std::int64_t real = monotonic_ns();
    if (transfers_ == 0) firstTransferNs_ = real;
    lastTransferNs_ = real;
    ++transfers_;
    // The frame whose arrival (capture) or consumption (playback) made the period movable.
    const std::int64_t ready = stream_ == SND_PCM_STREAM_CAPTURE ? boundary : boundary - buffer_;
    if (ready <= startHw_) return;
    const std::int64_t late = now() - (startNs_ + framesToNs(ready - startHw_));
    largestLateNs_ = std::max(largestLateNs_, late);
    if (2 * late > framesToNs(period_)) ++late_;
}

void Device::waitUntil(CardLock &lock, std::int64_t deadline) {
    // An unpaced card never sleeps: the virtual clock jumps to the deadline and never goes back.
    if (options().pace == 0) {
        card().virtualNs = std::max(card().virtualNs, deadline);
        return;
    }
    // An absolute deadline split into seconds and nanoseconds; for example, 2,500,000,000 ns
    // becomes 2 s and 500,000,000 ns. Because the deadline is absolute, restarting after EINTR
    // does not push the wake-up later.
    const timespec ts{static_cast<time_t>(deadline / kNsPerSecond), static_cast<long>(deadline % kNsPerSecond)};
    // The card's lock is released for the sleep, so that other devices and threads can go on
    // meanwhile.
    lock.unlock();
    {
        // The device's own wait: the card's clock stands for its codec.
        rtmark_allow device;
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
        }
    }
    lock.lock();
}

bool Device::checkTransfer(snd_pcm_sframes_t *err) const {
    switch (state_) {
    case SND_PCM_STATE_PREPARED:
    case SND_PCM_STATE_RUNNING:
        return true;
    case SND_PCM_STATE_XRUN:
        *err = -EPIPE;
        return false;
    case SND_PCM_STATE_SUSPENDED:
        *err = -ESTRPIPE;
        return false;
    default:
        *err = -EBADFD;
        return false;
    }
}

snd_pcm_sframes_t Device::endTransfer(snd_pcm_uframes_t done, snd_pcm_sframes_t err) {
    // Frames already moved outrank the error, so the caller gets a short count first; the error
    // shows again on the next call, because the state stays the same.
    return done > 0 ? static_cast<snd_pcm_sframes_t>(done) : err;
}

snd_pcm_sframes_t Device::cannotWait(snd_pcm_uframes_t done) {
    // A blocking transfer on a stream that is not running would never be woken, because periods
    // only run while the stream runs. The line is printed once per device.
    if (!warnedForever_) {
        card().thread.line("sim: %s: the %s would wait for ever: the stream is not running\n", name().c_str(),
                           stream_ == SND_PCM_STREAM_PLAYBACK ? "write" : "read");
        warnedForever_ = true;
    }
    return endTransfer(done, -EIO);
}

std::int64_t Device::putFrames(void **bufs, snd_pcm_uframes_t from, snd_pcm_uframes_t size) {
    // Room is the buffer less the queued frames. Frames whose position is already behind hw_ are
    // counted as taken but dropped, and a null channel buffer queues silence.
    const std::int64_t room = buffer_ - (appl_ - hw_);
    const std::int64_t n = std::min<std::int64_t>(std::max<std::int64_t>(room, 0), static_cast<std::int64_t>(size));
    const std::size_t ch = channels_;
    for (std::int64_t f = 0; f < n; ++f) {
        const std::int64_t pos = appl_ + f;
        if (pos < hw_) continue; // its time has passed: lost
        const std::size_t at = static_cast<std::size_t>(pos % buffer_) * ch;
        for (std::size_t c = 0; c < ch; ++c) {
            const auto *in = static_cast<const std::int16_t *>(bufs[c]);
            ring_[at + c] = in != nullptr ? in[from + static_cast<std::size_t>(f)] : 0;
        }
    }
    return n;
}

std::int64_t Device::takeFrames(void **bufs, snd_pcm_uframes_t from, snd_pcm_uframes_t size) {
    // Takes up to the unread frames; a null channel buffer skips that channel, yet the frames are
    // still consumed.
    const std::int64_t n = std::min<std::int64_t>(std::max<std::int64_t>(hw_ - appl_, 0), static_cast<std::int64_t>(size));
    const std::size_t ch = channels_;
    for (std::int64_t f = 0; f < n; ++f) {
        const std::size_t at = static_cast<std::size_t>((appl_ + f) % buffer_) * ch;
        for (std::size_t c = 0; c < ch; ++c) {
            auto *out = static_cast<std::int16_t *>(bufs[c]);
            if (out != nullptr) out[from + static_cast<std::size_t>(f)] = ring_[at + c];
        }
    }
    return n;
}

snd_pcm_sframes_t Device::transfer(void **bufs, snd_pcm_uframes_t size, snd_pcm_stream_t direction) {
    CardLock lock;
    if (state_ == SND_PCM_STATE_OPEN) return -EBADFD;
    if (stream_ != direction || access_ != SND_PCM_ACCESS_RW_NONINTERLEAVED || bufs == nullptr) return -EINVAL;
    const bool playback = direction == SND_PCM_STREAM_PLAYBACK;
    snd_pcm_uframes_t done = 0;
    // Each pass runs the periods that are due, then either starts the stream, moves frames, or
    // waits for the next period deadline. The loop ends once size frames are done, or on an error
    // or a non-blocking miss.
    for (;;) {
        advance();
        snd_pcm_sframes_t err = 0;
        if (!checkTransfer(&err)) return endTransfer(done, err);
        if (done == size) return static_cast<snd_pcm_sframes_t>(done);
        // ALSA starts a prepared stream by its start threshold: capture by the frames asked
        // for, playback by the frames queued.
        if (!playback && state_ == SND_PCM_STATE_PREPARED && size - done >= sw_.start_threshold) {
            const int started = startLocked();
            if (started < 0) return endTransfer(done, started);
            continue;
        }
        const std::int64_t n = playback ? putFrames(bufs, done, size - done) : takeFrames(bufs, done, size - done);
        if (n > 0) {
            const std::int64_t before = appl_;
            appl_ += n;
            done += static_cast<snd_pcm_uframes_t>(n);
            // Records each period boundary in (before, appl_]. For example, with period 480,
            // before 400 and appl_ 1000, it records 480 and then 960.
            for (std::int64_t b = (before / period_ + 1) * period_; b <= appl_; b += period_) record(b);
            if (playback && state_ == SND_PCM_STATE_PREPARED &&
                static_cast<snd_pcm_uframes_t>(std::max<std::int64_t>(appl_ - hw_, 0)) >= sw_.start_threshold) {
                const int started = startLocked();
                if (started < 0) return endTransfer(done, started);
            }
            continue;
        }
        // Non-blocking returns -EAGAIN unless some frames were already moved.
        if ((mode_ & SND_PCM_NONBLOCK) != 0) return endTransfer(done, -EAGAIN);
        if (state_ != SND_PCM_STATE_RUNNING) return cannotWait(done);
        waitUntil(lock, nextPeriodDeadline());
    }
}

snd_pcm_sframes_t Device::writen(void **bufs, snd_pcm_uframes_t size) {
    return transfer(bufs, size, SND_PCM_STREAM_PLAYBACK);
}

snd_pcm_sframes_t Device::readn(void **bufs, snd_pcm_uframes_t size) {
    return transfer(bufs, size, SND_PCM_STREAM_CAPTURE);
}

snd_pcm_sframes_t Device::avail_update() {
    CardLock lock;
    advance();
    snd_pcm_sframes_t err = 0;
    if (!checkTransfer(&err)) {
        // A device that is only set up still reports its room, as ALSA's does.
        if (state_ != SND_PCM_STATE_SETUP) return err;
    }
    if (stream_ == SND_PCM_STREAM_PLAYBACK) return buffer_ - (appl_ - hw_);
    return hw_ - appl_;
}

} // namespace pcmsim
