/*
 * Runs the card's one helper thread and the calls through which devices hand it work: each call
 * reserves a record in the RecordRing, fills it, commits it and posts the semaphore. The thread
 * drains records in batches of 64. After each batch it tops up every registered microphone feed,
 * flushes the taps that got audio and publishes how many records it has handled. Devices that need
 * an answer (tap creation, microphone frames, sync) poll with waitFor, which wakes the thread and
 * sleeps 200 µs between checks. handed_ and done_ count the records committed and handled, which
 * is how sync knows the thread has caught up.
 */
#include "platform/pcm/sim_thread.h"

#include "platform/rtmark.h"
#include "sys/proc/systhread.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace pcmsim {
namespace {

// Four seconds of every tap at four times real time: the engine's periods never wait for the
// thread unless the drive stalls.
constexpr std::size_t kRingBytes = std::size_t{4} << 20;
constexpr std::size_t kThreadStack = 512 * 1024; // the microphone's decoder runs on it
constexpr std::size_t kLineChars = 512;
constexpr std::size_t kMicChunk = 256;
constexpr long kWaitNs = 200 * 1000;

// A period's payload: this head, then frames × channels interleaved samples.
struct PeriodHead {
    DeviceFiles *files;
    std::uint32_t channels;
    std::uint32_t frames;
};
struct FilesRecord {
    DeviceFiles *files;
};
struct StatsRecord {
    DeviceFiles *files;
    pcm_sim_stats stats;
};
struct TapsRecord {
    DeviceFiles *files;
    unsigned rate;
    unsigned channels;
};

void shortWait() {
    const timespec ts{0, kWaitNs};
    clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, nullptr);
}

int makeTap(WavTap *tap, const std::string &path, std::vector<int> pick, unsigned rate, const std::string &name) {
    // An empty path means no tap, and an open tap is kept, so a later set-up leaves existing files
    // alone.
    if (path.empty() || tap->is_open()) return 0;
    // open returns a negative errno, hence strerror(-err); any failure is reported to the caller
    // as -EINVAL.
    const int err = tap->open(path, std::move(pick), rate);
    if (err == 0) return 0;
    std::fprintf(stderr, "sim: %s: cannot create %s: %s\n", name.c_str(), path.c_str(), std::strerror(-err));
    return -EINVAL;
}

int makeTaps(DeviceFiles *f, unsigned rate, unsigned channels) {
    // out4 takes every channel in order, main takes channels 0 and 2, and hp takes 1 and 3; the
    // first failure stops the rest.
    std::vector<int> all(channels);
    for (unsigned i = 0; i < channels; ++i) all[i] = static_cast<int>(i);
    int err = makeTap(&f->out4, f->options->out4, all, rate, *f->name);
    if (err == 0) err = makeTap(&f->main, f->options->main, {0, 2}, rate, *f->name);
    if (err == 0) err = makeTap(&f->hp, f->options->hp, {1, 3}, rate, *f->name);
    return err;
}

void writeStats(const DeviceFiles *f, const pcm_sim_stats &s) {
    const std::string &path = f->options->stats;
    // O_NOFOLLOW makes open fail when the last part of the path is a symbolic link; O_TRUNC
    // replaces an earlier stats file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    FILE *out = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (out == nullptr) {
        std::fprintf(stderr, "sim: %s: cannot write %s: %s\n", f->name->c_str(), path.c_str(), std::strerror(errno));
        // fdopen failed, so the descriptor is still open here and must be closed.
        if (fd >= 0) ::close(fd);
        return;
    }
    pcm_sim_stats_print(out, s);
    // An error flagged while printing, or when closing, gets the same one-line report.
    if (std::ferror(out) != 0 || std::fclose(out) != 0)
        std::fprintf(stderr, "sim: %s: cannot write %s: %s\n", f->name->c_str(), path.c_str(), std::strerror(errno));
}

} // namespace

CardThread::CardThread() : ring_(kRingBytes) {
    // The semaphore is ready before the thread starts, since run waits on it at once; the thread
    // is detached and never joined.
    sem_init(&wake_, 0, 0);
    const pthread_t thread = sys_thread_start({"pcmsim card", kThreadStack, SCHED_OTHER, 0}, run, this);
    pthread_detach(thread);
}

void *CardThread::run(void *self) {
    auto *t = static_cast<CardThread *>(self);
    for (;;) {
        // Retried on EINTR; each wake drains everything committed so far, so posts that pile up
        // lead to drains that find nothing.
        while (sem_wait(&t->wake_) != 0 && errno == EINTR) {
        }
        t->drain();
    }
    return nullptr;
}

void CardThread::drain() {
    std::uint32_t kind = 0;
    const void *payload = nullptr;
    std::size_t bytes = 0;
    bool more = true;
    while (more) {
        // A bounded batch, so that a device that keeps playing does not hold sync() off.
        for (int n = 0; n < 64 && (more = ring_.peek(&kind, &payload, &bytes)); ++n) {
            handle(kind, payload);
            ring_.pop();
            ++handled_;
        }
        refillMics();
        flushTaps();
        // Published after the flush, so sync returns only once the taps written by its records
        // have been flushed.
        done_.store(handled_, std::memory_order_release);
    }
}

void CardThread::handle(std::uint32_t kind, const void *payload) {
    switch (kind) {
    case kPeriod: {
        const auto *h = static_cast<const PeriodHead *>(payload);
        // The samples follow PeriodHead in the payload, as period() wrote them.
        const auto *samples = reinterpret_cast<const std::int16_t *>(h + 1);
        for (WavTap *tap : {&h->files->out4, &h->files->main, &h->files->hp}) {
            if (!tap->is_open()) continue;
            tap->append(samples, h->channels, h->frames);
            // Each tap is listed once for flushTaps, however many periods it got in this batch.
            if (std::find(unflushed_.begin(), unflushed_.end(), tap) == unflushed_.end()) unflushed_.push_back(tap);
        }
        break;
    }
    case kCheckpoint: {
        DeviceFiles *f = static_cast<const FilesRecord *>(payload)->files;
        for (WavTap *tap : {&f->out4, &f->main, &f->hp}) tap->checkpoint();
        break;
    }
    case kStats: {
        const auto *r = static_cast<const StatsRecord *>(payload);
        writeStats(r->files, r->stats);
        break;
    }
    case kLine:
        std::fputs(static_cast<const char *>(payload), stderr);
        break;
    case kMakeTaps: {
        const auto *r = static_cast<const TapsRecord *>(payload);
        // The result replaces kAsked, releasing the device waiting in CardThread::makeTaps.
        r->files->tapsMade.store(pcmsim::makeTaps(r->files, r->rate, r->channels), std::memory_order_release);
        break;
    }
    case kFeed:
        // From now on refillMics keeps this device's feed topped up.
        mics_.push_back(static_cast<const FilesRecord *>(payload)->files);
        break;
    default:
        assert(false);
    }
}

void CardThread::refillMics() {
    std::int16_t chunk[kMicChunk * 2];
    for (DeviceFiles *f : mics_) {
        // Works in 256-frame chunks while the feed has room for one. fill pads a chunk past the
        // file's end with silence, and the feed is ended after the chunk in which the file ended.
        while (!f->feed.ended() && f->feed.room() >= kMicChunk) {
            f->mic.fill(chunk, 2, kMicChunk);
            f->feed.put(chunk, kMicChunk);
            if (f->mic.ended()) f->feed.end();
        }
    }
}

void CardThread::flushTaps() {
    for (WavTap *tap : unflushed_) tap->flush();
    unflushed_.clear();
}

void CardThread::wake() {
    sem_post(&wake_);
}

template <typename Ready>
void CardThread::waitFor(Ready ready) {
    while (!ready()) {
        // Each check wakes the thread first, so the thread is not left asleep while a device waits
        // on it.
        wake();
        rtmark_allow device;
        shortWait();
    }
}

void *CardThread::reserve(std::size_t bytes) {
    // A record that can never fit would wait forever, so callers must stay within fits.
    assert(ring_.fits(bytes));
    void *at = nullptr;
    waitFor([&] { return (at = ring_.reserve(bytes)) != nullptr; });
    return at;
}

void CardThread::commit(Kind kind) {
    ring_.commit(kind);
    // Only the producer, under the card's lock, writes handed_, so a plain load and store serve as
    // the increment; the release pairs with sync's acquire.
    handed_.store(handed_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    wake();
}

void CardThread::period(DeviceFiles *files, const std::int16_t *samples, unsigned channels, std::size_t frames) {
    // reserve waits while the ring is full, so a period blocks the device only when the thread
    // falls behind.
    const std::size_t sampleBytes = frames * channels * sizeof(std::int16_t);
    auto *h = static_cast<PeriodHead *>(reserve(sizeof(PeriodHead) + sampleBytes));
    *h = {files, channels, static_cast<std::uint32_t>(frames)};
    std::memcpy(h + 1, samples, sampleBytes);
    commit(kPeriod);
}

void CardThread::checkpoint(DeviceFiles *files) {
    *static_cast<FilesRecord *>(reserve(sizeof(FilesRecord))) = {files};
    commit(kCheckpoint);
}

void CardThread::stats(DeviceFiles *files, const pcm_sim_stats &stats) {
    *static_cast<StatsRecord *>(reserve(sizeof(StatsRecord))) = {files, stats};
    commit(kStats);
}

void CardThread::line(const char *format, ...) {
    char text[kLineChars];
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    if (n < 0) return;
    // Text longer than 511 characters is cut; the terminating NUL goes into the record for fputs.
    const std::size_t len = std::min(static_cast<std::size_t>(n), sizeof text - 1);
    auto *at = static_cast<char *>(reserve(len + 1));
    std::memcpy(at, text, len + 1);
    commit(kLine);
}

int CardThread::makeTaps(DeviceFiles *files, unsigned rate, unsigned channels) {
    // Set before the record is committed, so the wait below cannot see the result of an earlier
    // call.
    files->tapsMade.store(DeviceFiles::kAsked, std::memory_order_relaxed);
    *static_cast<TapsRecord *>(reserve(sizeof(TapsRecord))) = {files, rate, channels};
    commit(kMakeTaps);
    int made = DeviceFiles::kAsked;
    // Blocks the caller until the thread has tried to create the taps; the result is 0 or -EINVAL.
    waitFor([&] { return (made = files->tapsMade.load(std::memory_order_acquire)) != DeviceFiles::kAsked; });
    return made;
}

void CardThread::feed(DeviceFiles *files) {
    *static_cast<FilesRecord *>(reserve(sizeof(FilesRecord))) = {files};
    commit(kFeed);
}

void CardThread::takeMic(DeviceFiles *files, std::int16_t *samples, unsigned channels, std::size_t frames) {
    std::size_t done = 0;
    for (;;) {
        // The feed's end is read before what it holds: whatever was put before the end is taken.
        const bool ended = files->feed.ended();
        done += files->feed.take(samples + done * channels, channels, frames - done);
        if (done == frames || ended) break;
        // room() below kFrames means the feed holds at least one frame.
        waitFor([&] { return files->feed.ended() || files->feed.room() < MicFeed::kFrames; });
    }
    // Whatever the ended feed could not supply is silence.
    std::fill(samples + done * channels, samples + frames * channels, std::int16_t{0});
    wake(); // the thread tops the feed up
}

void CardThread::sync() {
    // Only records committed before this call are waited for; later ones may still be pending when
    // it returns.
    const std::uint64_t target = handed_.load(std::memory_order_acquire);
    waitFor([&] { return done_.load(std::memory_order_acquire) >= target; });
}

} // namespace pcmsim
