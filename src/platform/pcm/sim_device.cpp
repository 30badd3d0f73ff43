// The simulated card's devices: opening with their options (a closed device is kept and taken
// again), the parameter records, stream control as ALSA's state machine has it, link groups,
// the set-up dump and closing.
#include "platform/pcm/sim_card.h"
#include "platform/pcm/sim_device.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <string_view>
#include <unistd.h>

namespace pcmsim {
namespace {

// Declared ahead because card() registers it with std::atexit before its definition further down.
void syncAtExit();

// The process whose card's thread runs: a child that exits without exec has none.
pid_t cardProcess = 0;

} // namespace

// The card is built on the first call from any thread (a function-local static is initialised
// once) and is never deleted, so a device may still be closed from an exit handler or a static
// destructor.
Card &card() {
    static Card *const instance = [] {
        auto *c = new Card;
        // The process id is taken here, where the card and its thread come into being; a forked
        // child inherits this value and so can tell that the card is not its own.
        cardProcess = getpid();
        std::atexit(syncAtExit);
        return c;
    }();
    return *instance;
}

// Seconds are scaled to nanoseconds in 64 bits, which holds far more than any run of the process.
std::int64_t monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

namespace {

// What the card's thread was handed is in the files before the process ends: the taps and
// stats files of devices closed just before the exit are complete.
void syncAtExit() {
    // Only the creating process waits for the card's thread.
    if (getpid() == cardProcess) card().thread.sync();
}

constexpr unsigned kMaxChannels = 32;
constexpr unsigned kAnyRateMin = kMinRate, kAnyRateMax = kMaxRate;
constexpr snd_pcm_uframes_t kAnyPeriodMin = 16, kAnyPeriodMax = kMaxPeriod;
constexpr snd_pcm_uframes_t kAnyBufferMin = 64, kAnyBufferMax = kMaxBuffer;
// A bit per snd_pcm_access_t, both read/write accesses; hw_apply picks the lowest bit still set
// when set_access was never called.
constexpr unsigned kAccessMask = (1u << SND_PCM_ACCESS_RW_INTERLEAVED) | (1u << SND_PCM_ACCESS_RW_NONINTERLEAVED);
// A device is made with room for set-ups up to this size (the engine's among them), so that
// even its first set-up takes nothing from the heap; a larger one allocates there.
constexpr std::size_t kReservedSamples = 4096 * 4;

// ALSA's boundary: the largest power-of-two multiple of the buffer that leaves room for one
// more buffer below LONG_MAX.
snd_pcm_uframes_t boundaryFor(snd_pcm_uframes_t buffer) {
    // Doubling stops once one more doubling would leave no room for a buffer below LONG_MAX: with
    // 64-bit long and buffer 1024 it ends at 2^62 (1024 times 2^52), and 2^62 plus 1024 still
    // fits.
    snd_pcm_uframes_t b = buffer;
    while (b <= (static_cast<snd_pcm_uframes_t>(LONG_MAX) - buffer) / 2) b *= 2;
    return b;
}

// Prints the reason and hands back -EINVAL, so a caller can return its result directly.
int badOption(const char *name, const std::string &why) {
    std::fprintf(stderr, "sim: %s: %s\n", name, why.c_str());
    return -EINVAL;
}

// The name's entry, made (with its options read) when the card meets it first. Null after a
// line on standard error when the option list is bad. Under the card's lock.
KnownName *knownName(const char *name) {
    // The list is searched linearly and entries are never removed; each sits behind a unique_ptr,
    // so the pointer a Device keeps in known_ stays valid as the vector grows.
    Card &c = card();
    for (const auto &k : c.names)
        if (k->name == name) return k.get();
    auto k = std::make_unique<KnownName>();
    std::string why;
    // substr(4) drops the four characters "sim:"; a name shorter than that would make substr throw
    // std::out_of_range.
    if (!parse_options(std::string_view(name).substr(4), &k->opt, &why)) {
        badOption(name, why);
        // A bad name is not stored, so every later open of it prints its line again and fails
        // again with -EINVAL.
        return nullptr;
    }
    k->name = name;
    c.names.push_back(std::move(k));
    return c.names.back().get();
}

} // namespace

// Reserving kReservedSamples lets hw_apply's assign() of a set-up within that size reuse the
// capacity; files_ points at the name's strings, which live as long as the card.
Device::Device(const KnownName *known, snd_pcm_stream_t stream) : known_(known), stream_(stream) {
    ring_.reserve(kReservedSamples);
    periodBuf_.reserve(kReservedSamples);
    files_.name = &known->name;
    files_.options = &known->opt;
}

const std::string &Device::name() const {
    return known_->name;
}

const Options &Device::options() const {
    return known_->opt;
}

// A closed device matches only its own KnownName and stream, so one entry per name means one kept
// device per name and stream. If the microphone file fails to open, the new device is destroyed,
// -EINVAL is returned and the open count is left untouched.
int Device::take(const KnownName *known, snd_pcm_stream_t stream, Device **out) {
    Card &c = card();
    for (const auto &d : c.devices) {
        if (!d->open_ && d->known_ == known && d->stream_ == stream) {
            *out = d.get();
            return 0;
        }
    }
    std::unique_ptr<Device> d(new Device(known, stream));
    if (!known->opt.mic.empty()) {
        if (d->files_.mic.open(known->opt.mic) != 0) return -EINVAL;
        c.thread.feed(&d->files_);
    }
    c.devices.push_back(std::move(d));
    *out = c.devices.back().get();
    return 0;
}

int Device::open(const char *name, snd_pcm_stream_t stream, int mode, Device **out) {
    CardLock lock;
    KnownName *known = knownName(name);
    if (known == nullptr) return -EINVAL;
    const Options &opt = known->opt;
    const bool playback = stream == SND_PCM_STREAM_PLAYBACK;
    if (!playback && (!opt.out4.empty() || !opt.main.empty() || !opt.hp.empty()))
        return badOption(name, "out4, main and hp tap a playback device");
    if (playback && !opt.mic.empty()) return badOption(name, "mic feeds a capture device");
    // The device is made at the first try, busy or not, so that the open that succeeds after
    // the busy answers takes a device that is ready.
    Device *d = nullptr;
    // With busy=2 the device is made on the first try, opens 1 and 2 answer -EBUSY and the third
    // gets it; as it is never marked open meanwhile, each try finds the same device again.
    if (const int err = take(known, stream, &d); err < 0) return err;
    if (++known->opens <= opt.busy) return -EBUSY;
    // fail=open is checked after the busy count, so every open past the busy ones answers -ENODEV
    // and the device stays kept and closed.
    if (opt.fail == Fault::open) return -ENODEV;
    d->reopen(mode);
    *out = d;
    return 0;
}

void Device::reopen(int mode) {
    // Assigns a default DeviceState over the base part only; whatever Device holds outside
    // DeviceState survives from the last open.
    static_cast<DeviceState &>(*this) = DeviceState{};
    mode_ = mode;
    // The resume_eagain count starts over at every open, not once per name.
    eagainLeft_ = options().resume_eagain;
    open_ = true;
    // Stands for the device node the sound library opens, without close-on-exec as the
    // unit's library does, so that the engine's descriptor sweep has something to find.
    rtmark_allow device;
    // On failure node_ is negative, and close() closes only a non-negative descriptor.
    node_ = ::open("/dev/null", O_RDWR); // NOLINT(android-cloexec-open)
}

// The device clears its own group first, so the count below covers only the other open members; a
// single one left is ungrouped as well. Example: A and B linked, A leaves, B is ungrouped; of A, B
// and C, B and C stay grouped.
void Device::leaveGroup() {
    if (group_ == 0) return;
    const int g = group_;
    group_ = 0;
    Device *last = nullptr;
    int left = 0;
    for (const auto &d : card().devices) {
        if (d->open_ && d->group_ == g) {
            last = d.get();
            ++left;
        }
    }
    if (left == 1) last->group_ = 0;
}

// The device object is not freed: it stays in the card's list with open_ false, for take() to find
// at the next open of its name and stream.
void Device::close() {
    CardLock lock;
    advance();
    Card &c = card();
    if (tapsMade_) c.thread.checkpoint(&files_);
    if (!options().stats.empty()) c.thread.stats(&files_, measured());
    leaveGroup();
    open_ = false;
    // Back in OPEN, hw_any and hw_apply are allowed again, while the software parameter calls and
    // dump's set-up lines are refused until a new set-up.
    state_ = SND_PCM_STATE_OPEN;
    if (node_ >= 0) {
        rtmark_allow device;
        ::close(node_);
    }
    node_ = -1;
}

// --- hardware parameters -------------------------------------------------------------

int Device::hw_any(pcm_sim_hw *hw) {
    CardLock lock;
    if (state_ != SND_PCM_STATE_OPEN && state_ != SND_PCM_STATE_SETUP && state_ != SND_PCM_STATE_PREPARED)
        return -EBADFD;
    *hw = {};
    hw->access_mask = kAccessMask;
    hw->channels_min = 1;
    hw->channels_max = kMaxChannels;
    // Zero stands for an absent option; a set option makes min equal max, so the _near calls can
    // return only that value.
    hw->rate_min = options().rate != 0 ? options().rate : kAnyRateMin;
    hw->rate_max = options().rate != 0 ? options().rate : kAnyRateMax;
    hw->buffer_min = options().buffer != 0 ? options().buffer : kAnyBufferMin;
    hw->buffer_max = options().buffer != 0 ? options().buffer : kAnyBufferMax;
    hw->period_min = options().period != 0 ? options().period : kAnyPeriodMin;
    hw->period_max = options().period != 0 ? options().period : kAnyPeriodMax;
    return 0;
}

int Device::hw_set_resample(pcm_sim_hw *hw, unsigned val) {
    hw->resample = val != 0;
    return 0;
}

int Device::hw_set_access(pcm_sim_hw *hw, snd_pcm_access_t access) {
    // The range check keeps the shift below 32 bits; a match narrows the mask to that one access.
    if (access < 0 || access >= 32 || (hw->access_mask & (1u << access)) == 0) return -EINVAL;
    hw->access_mask = 1u << access;
    return 0;
}

int Device::hw_set_format(pcm_sim_hw *hw, snd_pcm_format_t format) {
    if (format != SND_PCM_FORMAT_S16_LE) return -EINVAL;
    hw->format_set = true;
    return 0;
}

int Device::hw_set_channels(pcm_sim_hw *hw, unsigned val) {
    // After hw_any the range is 1 to 32; setting 4 narrows it to 4, after which setting 2 answers
    // -EINVAL.
    if (val < hw->channels_min || val > hw->channels_max) return -EINVAL;
    hw->channels_min = hw->channels_max = val;
    return 0;
}

int Device::hw_set_rate_near(pcm_sim_hw *hw, unsigned *val, int *dir) {
    if (hw->rate_min > hw->rate_max || hw->rate_max == 0) return -EINVAL;
    *val = std::clamp(*val, hw->rate_min, hw->rate_max);
    hw->rate_min = hw->rate_max = *val;
    if (dir != nullptr) *dir = 0;
    return 0;
}

int Device::hw_set_buffer_near(pcm_sim_hw *hw, snd_pcm_uframes_t *val) {
    // A buffer is never smaller than the smallest period left: by default lo is max(64, 16) = 64,
    // so asking for 32 frames gets 64; with period=256 lo becomes 256.
    const snd_pcm_uframes_t lo = std::max(hw->buffer_min, hw->period_min);
    if (lo > hw->buffer_max || hw->buffer_max == 0) return -EINVAL;
    *val = std::clamp(*val, lo, hw->buffer_max);
    hw->buffer_min = hw->buffer_max = *val;
    return 0;
}

// Answers only once the buffer has been narrowed to one value.
int Device::hw_get_buffer(const pcm_sim_hw *hw, snd_pcm_uframes_t *val) {
    if (hw->buffer_min != hw->buffer_max || hw->buffer_max == 0) return -EINVAL;
    *val = hw->buffer_min;
    return 0;
}

int Device::hw_set_period_near(pcm_sim_hw *hw, snd_pcm_uframes_t *val, int *dir) {
    // The period cannot exceed the buffer: after a buffer of 1024, asking for 8192 gives 1024.
    // Setting the period first raises the buffer's floor instead, through lo above.
    const snd_pcm_uframes_t hi = std::min(hw->period_max, hw->buffer_max);
    if (hw->period_min > hi || hi == 0) return -EINVAL;
    *val = std::clamp(*val, hw->period_min, hi);
    hw->period_min = hw->period_max = *val;
    if (dir != nullptr) *dir = 0;
    return 0;
}

int Device::hw_get_period(const pcm_sim_hw *hw, snd_pcm_uframes_t *val, int *dir) {
    if (hw->period_min != hw->period_max || hw->period_max == 0) return -EINVAL;
    *val = hw->period_min;
    if (dir != nullptr) *dir = 0;
    return 0;
}

int Device::hw_apply(const pcm_sim_hw *hw) {
    CardLock lock;
    if (state_ != SND_PCM_STATE_OPEN && state_ != SND_PCM_STATE_SETUP && state_ != SND_PCM_STATE_PREPARED)
        return -EBADFD;
    // Whatever was left open gets its smallest value, as a choice has to be made.
    if (hw->access_mask == 0 || hw->channels_min > hw->channels_max || hw->channels_min == 0 ||
        hw->rate_min > hw->rate_max || hw->rate_min == 0 || hw->period_min > hw->period_max ||
        hw->buffer_min > hw->buffer_max || hw->period_min == 0 || hw->period_min > hw->buffer_max)
        return -EINVAL;
    if (options().fail == Fault::hw) return -EIO;
    // The mask is non-zero here (checked above), so __builtin_ctz is defined.
    access_ = static_cast<snd_pcm_access_t>(__builtin_ctz(hw->access_mask));
    // Every range takes its smallest value: with nothing narrowed after hw_any, the set-up is 1
    // channel, 8000 Hz and a 16-frame period, and the buffer is its minimum but never below the
    // period.
    channels_ = hw->channels_min;
    rate_ = hw->rate_min;
    period_ = static_cast<std::int64_t>(hw->period_min);
    buffer_ = static_cast<std::int64_t>(std::max(hw->buffer_min, hw->period_min));
    // The engine's set-up of 4096 frames by 4 channels fills exactly the reserved 16384 samples,
    // so assign() allocates nothing.
    ring_.assign(static_cast<std::size_t>(buffer_) * channels_, 0);
    periodBuf_.assign(static_cast<std::size_t>(period_) * channels_, 0);
    const auto boundary = boundaryFor(static_cast<snd_pcm_uframes_t>(buffer_));
    // Defaults as ALSA's: start at 1 frame, stop once a whole buffer is free, avail_min one
    // period. A 1024-frame buffer with 256-frame periods gives {1, 1024, 256, boundary}.
    sw_ = {1, static_cast<snd_pcm_uframes_t>(buffer_), static_cast<snd_pcm_uframes_t>(period_), boundary};
    const Options &opt = options();
    if (!tapsMade_ && (!opt.out4.empty() || !opt.main.empty() || !opt.hp.empty())) {
        // Taps are made once per device; a failure leaves tapsMade_ false and the state unchanged,
        // so the next set-up tries again.
        if (card().thread.makeTaps(&files_, rate_, channels_) != 0) return -EINVAL;
        tapsMade_ = true;
        tapRate_ = rate_;
    }
    // A tap holds one rate: a set-up at another leaves it as it is.
    tapsTake_ = tapsMade_ && rate_ == tapRate_;
    if (tapsMade_ && !tapsTake_)
        card().thread.line("sim: %s: the taps hold %u Hz; at %u Hz they take nothing\n", name().c_str(), tapRate_,
                           rate_);
    hw_ = appl_ = startHw_ = 0;
    state_ = SND_PCM_STATE_PREPARED;
    return 0;
}

// --- software parameters -------------------------------------------------------------

int Device::sw_current(pcm_sim_sw *sw) {
    CardLock lock;
    // Returns whatever hw_apply set or sw_apply last stored, so it needs a set-up first.
    if (state_ == SND_PCM_STATE_OPEN) return -EBADFD;
    *sw = sw_;
    return 0;
}

int Device::sw_apply(const pcm_sim_sw *sw) {
    CardLock lock;
    if (state_ == SND_PCM_STATE_OPEN) return -EBADFD;
    // The boundary is fixed by hw_apply and must come back unchanged; an avail_min of 0 is
    // refused.
    if (sw->avail_min == 0 || sw->boundary != sw_.boundary) return -EINVAL;
    if (options().fail == Fault::sw) return -EIO;
    sw_ = *sw;
    return 0;
}

// --- stream control ------------------------------------------------------------------

template <typename Each>
int Device::forGroup(Each each) {
    // Visits this device and, when it is grouped, every other open member of its group, in the
    // card's order. The first non-zero answer stops the walk, so callers run a checking pass that
    // changes nothing before a pass that acts and cannot fail.
    for (const auto &member : card().devices) {
        Device *d = member.get();
        if (d != this && (group_ == 0 || !d->open_ || d->group_ != group_)) continue;
        if (const int err = each(d); err != 0) return err;
    }
    return 0;
}

// Only running members change state; suspendedFrom_ keeps RUNNING for resume() to restore.
void Device::enterState(snd_pcm_state_t state) {
    forGroup([&](Device *d) {
        if (d->state_ == SND_PCM_STATE_RUNNING) {
            d->suspendedFrom_ = d->state_;
            d->state_ = state;
        }
        return 0;
    });
}

int Device::prepare() {
    CardLock lock;
    // Any member without a set-up answers -EBADFD and any running one -EBUSY, before any member is
    // touched.
    const int err = forGroup([](Device *d) {
        d->advance();
        if (d->state_ == SND_PCM_STATE_OPEN) return -EBADFD;
        return d->state_ == SND_PCM_STATE_RUNNING ? -EBUSY : 0;
    });
    if (err != 0) return err;
    // fail=prepare is taken from the called device's options only, and after the checks.
    if (options().fail == Fault::prepare) return -EIO;
    forGroup([](Device *d) {
        d->state_ = SND_PCM_STATE_PREPARED;
        d->hw_ = d->appl_ = d->startHw_ = 0;
        return 0;
    });
    return 0;
}

int Device::startLocked() {
    const int err = forGroup([](Device *d) {
        // Every member must be PREPARED, and an empty playback member refuses below.
        if (d->state_ != SND_PCM_STATE_PREPARED) return -EBADFD;
        // An empty playback stream may start only when underruns never stop it.
        if (d->stream_ == SND_PCM_STREAM_PLAYBACK && d->appl_ - d->hw_ <= 0 &&
            d->sw_.stop_threshold < d->sw_.boundary)
            return -EPIPE;
        return d->options().fail == Fault::start ? -EIO : 0;
    });
    if (err != 0) return err;
    // A single clock reading serves all members, so linked devices start at one instant; pace=0
    // devices take the card's virtual clock instead.
    const std::int64_t real = monotonic_ns();
    forGroup([&](Device *d) {
        d->state_ = SND_PCM_STATE_RUNNING;
        d->startNs_ = d->options().pace == 0 ? card().virtualNs : real;
        d->startHw_ = d->hw_;
        return 0;
    });
    return 0;
}

int Device::start() {
    CardLock lock;
    return startLocked();
}

int Device::drop() {
    CardLock lock;
    // Dropped members go to SETUP with positions cleared; as start needs PREPARED, prepare() must
    // come before the next start.
    const int err = forGroup([](Device *d) { return d->state_ == SND_PCM_STATE_OPEN ? -EBADFD : 0; });
    if (err != 0) return err;
    forGroup([](Device *d) {
        d->advance();
        d->state_ = SND_PCM_STATE_SETUP;
        d->hw_ = d->appl_ = d->startHw_ = 0;
        return 0;
    });
    return 0;
}

int Device::resume() {
    CardLock lock;
    // Only this device's state and its own -EAGAIN count are checked, although the whole group
    // resumes.
    if (state_ != SND_PCM_STATE_SUSPENDED) return -EBADFD;
    if (eagainLeft_ > 0) {
        --eagainLeft_;
        return -EAGAIN;
    }
    const std::int64_t real = monotonic_ns();
    // A resumed member starts its deadlines again from now at its current position, rather than
    // owing the periods that fell due while it was suspended.
    forGroup([&](Device *d) {
        if (d->state_ == SND_PCM_STATE_SUSPENDED) {
            d->state_ = d->suspendedFrom_;
            d->startNs_ = d->options().pace == 0 ? card().virtualNs : real;
            d->startHw_ = d->hw_;
        }
        return 0;
    });
    return 0;
}

snd_pcm_state_t Device::state() {
    CardLock lock;
    advance();
    return state_;
}

int Device::link(Device *other) {
    CardLock lock;
    if (other == nullptr) return -ENOSYS;
    // A link fault answers -EIO before the link= option is looked at, and -ENOSYS comes before the
    // self-link check.
    if (options().fail == Fault::link || other->options().fail == Fault::link) return -EIO;
    if (!options().link || !other->options().link) return -ENOSYS;
    if (other == this) return -EINVAL;
    if (group_ != 0 && group_ == other->group_) return -EALREADY;
    // The group is this device's, else the other's, else a new number. With A in group 1 and B in
    // group 2, A.link(B) moves B and every open member of group 2 into group 1.
    const int g = group_ != 0 ? group_ : other->group_ != 0 ? other->group_ : card().nextGroup++;
    const int old = other->group_;
    for (const auto &d : card().devices)
        if (d.get() == this || d.get() == other || (old != 0 && d->open_ && d->group_ == old)) d->group_ = g;
    return 0;
}

int Device::unlink() {
    CardLock lock;
    // Without link=ok the answer is -ENOSYS whether or not the device is grouped.
    if (!options().link) return -ENOSYS;
    if (group_ == 0) return -EALREADY;
    leaveGroup();
    return 0;
}

// --- set-up dump and measurements --------------------------------------------------------

int Device::dump(FILE *out) {
    CardLock lock;
    std::fprintf(out, "Simulated card PCM %s\n", name().c_str());
    // The state leaves OPEN only through hw_apply, so past this check rate_ is non-zero and the
    // period_time division is defined.
    if (state_ == SND_PCM_STATE_OPEN) {
        std::fprintf(out, "  (no set-up yet)\n");
        return 0;
    }
    std::fprintf(out,
                 "Its setup is:\n"
                 "  stream       : %s\n"
                 "  access       : %s\n"
                 "  format       : %s\n"
                 "  channels     : %u\n"
                 "  rate         : %u\n"
                 "  pace         : %u\n"
                 "  buffer_size  : %lld\n"
                 "  period_size  : %lld\n"
                 "  period_time  : %lld\n"
                 "  avail_min    : %lu\n"
                 "  start_threshold  : %lu\n"
                 "  stop_threshold   : %lu\n"
                 "  boundary     : %lu\n",
                 snd_pcm_stream_name(stream_), snd_pcm_access_name(access_),
                 snd_pcm_format_name(SND_PCM_FORMAT_S16_LE), channels_, rate_, options().pace,
                 static_cast<long long>(buffer_), static_cast<long long>(period_),
                 static_cast<long long>(period_ * 1000000 / rate_), sw_.avail_min, sw_.start_threshold,
                 sw_.stop_threshold, sw_.boundary);
    return 0;
}

pcm_sim_stats Device::measured() const {
    pcm_sim_stats s{};
    s.periods = periodsRun_;
    s.late_periods = late_;
    s.underruns = underruns_;
    s.overruns = overruns_;
    s.largest_lateness_us = largestLateNs_ / 1000;
    // The mean covers the gaps between transfers, hence transfers minus one: transfers at 0,
    // 5333000 and 10666000 ns give 10666000 / 1000 / 2 = 5333 us.
    if (transfers_ >= 2)
        s.mean_period_us =
            static_cast<double>(lastTransferNs_ - firstTransferNs_) / 1000.0 / static_cast<double>(transfers_ - 1);
    return s;
}

void Device::stats(pcm_sim_stats *out) {
    // The lock keeps the counters from changing while advance() runs and the copy is taken.
    CardLock lock;
    advance();
    *out = measured();
}

} // namespace pcmsim
