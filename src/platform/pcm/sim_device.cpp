// The simulated card's devices: opening with their options, the parameter records, stream
// control as ALSA's state machine has it, link groups, the set-up dump and closing.
#include "platform/pcm/sim_card.h"
#include "platform/pcm/sim_device.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace pcmsim {

Card &card() {
    static Card *const instance = new Card;
    return *instance;
}

std::int64_t monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

namespace {

constexpr unsigned kMaxChannels = 32;
constexpr unsigned kAnyRateMin = kMinRate, kAnyRateMax = kMaxRate;
constexpr snd_pcm_uframes_t kAnyPeriodMin = 16, kAnyPeriodMax = kMaxPeriod;
constexpr snd_pcm_uframes_t kAnyBufferMin = 64, kAnyBufferMax = kMaxBuffer;
constexpr unsigned kAccessMask = (1u << SND_PCM_ACCESS_RW_INTERLEAVED) | (1u << SND_PCM_ACCESS_RW_NONINTERLEAVED);

// ALSA's boundary: the largest power-of-two multiple of the buffer that leaves room for one
// more buffer below LONG_MAX.
snd_pcm_uframes_t boundaryFor(snd_pcm_uframes_t buffer) {
    snd_pcm_uframes_t b = buffer;
    while (b <= (static_cast<snd_pcm_uframes_t>(LONG_MAX) - buffer) / 2) b *= 2;
    return b;
}

int badOption(const char *name, const std::string &why) {
    std::fprintf(stderr, "sim: %s: %s\n", name, why.c_str());
    return -EINVAL;
}

bool openTap(WavTap *tap, const std::string &path, std::vector<int> pick, unsigned rate, const std::string &name) {
    if (path.empty()) return true;
    const int err = tap->open(path, std::move(pick), rate);
    if (err == 0) return true;
    std::fprintf(stderr, "sim: %s: cannot create %s: %s\n", name.c_str(), path.c_str(), std::strerror(-err));
    return false;
}

} // namespace

int Device::open(const char *name, snd_pcm_stream_t stream, int mode, std::unique_ptr<Device> *out) {
    Options opt;
    std::string why;
    if (!parse_options(std::string_view(name).substr(4), &opt, &why)) return badOption(name, why);
    const bool playback = stream == SND_PCM_STREAM_PLAYBACK;
    if (!playback && (!opt.out4.empty() || !opt.main.empty() || !opt.hp.empty()))
        return badOption(name, "out4, main and hp tap a playback device");
    if (playback && !opt.mic.empty()) return badOption(name, "mic feeds a capture device");

    Card &c = card();
    {
        std::lock_guard<std::mutex> lock(c.lock);
        const std::uint64_t opens = ++c.opens[name];
        if (opens <= opt.busy) return -EBUSY;
    }
    if (opt.fail == Fault::open) return -ENODEV;

    std::unique_ptr<Device> d(new Device);
    d->name_ = name;
    d->opt_ = opt;
    d->stream_ = stream;
    d->mode_ = mode;
    d->eagainLeft_ = opt.resume_eagain;
    if (!opt.mic.empty() && d->mic_.open(opt.mic) != 0) return -EINVAL;
    // Stands for the device node the sound library opens, without close-on-exec as the
    // unit's library does, so that the engine's descriptor sweep has something to find.
    d->node_ = ::open("/dev/null", O_RDWR); // NOLINT(android-cloexec-open)
    std::lock_guard<std::mutex> lock(c.lock);
    c.devices.push_back(d.get());
    *out = std::move(d);
    return 0;
}

Device::~Device() {
    Card &c = card();
    std::lock_guard<std::mutex> lock(c.lock);
    advance();
    writeStatsFile();
    out4_.close();
    main_.close();
    hp_.close();
    if (group_ != 0) {
        const int g = group_;
        group_ = 0;
        std::vector<Device *> rest;
        for (Device *d : c.devices)
            if (d->group_ == g) rest.push_back(d);
        if (rest.size() == 1) rest.front()->group_ = 0;
    }
    c.devices.erase(std::remove(c.devices.begin(), c.devices.end(), this), c.devices.end());
    if (node_ >= 0) ::close(node_);
}

// --- hardware parameters -------------------------------------------------------------

int Device::hw_any(pcm_sim_hw *hw) {
    std::lock_guard<std::mutex> lock(card().lock);
    if (state_ != SND_PCM_STATE_OPEN && state_ != SND_PCM_STATE_SETUP && state_ != SND_PCM_STATE_PREPARED)
        return -EBADFD;
    *hw = {};
    hw->access_mask = kAccessMask;
    hw->channels_min = 1;
    hw->channels_max = kMaxChannels;
    hw->rate_min = opt_.rate != 0 ? opt_.rate : kAnyRateMin;
    hw->rate_max = opt_.rate != 0 ? opt_.rate : kAnyRateMax;
    hw->buffer_min = opt_.buffer != 0 ? opt_.buffer : kAnyBufferMin;
    hw->buffer_max = opt_.buffer != 0 ? opt_.buffer : kAnyBufferMax;
    hw->period_min = opt_.period != 0 ? opt_.period : kAnyPeriodMin;
    hw->period_max = opt_.period != 0 ? opt_.period : kAnyPeriodMax;
    return 0;
}

int Device::hw_set_resample(pcm_sim_hw *hw, unsigned val) {
    hw->resample = val != 0;
    return 0;
}

int Device::hw_set_access(pcm_sim_hw *hw, snd_pcm_access_t access) {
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
    const snd_pcm_uframes_t lo = std::max(hw->buffer_min, hw->period_min);
    if (lo > hw->buffer_max || hw->buffer_max == 0) return -EINVAL;
    *val = std::clamp(*val, lo, hw->buffer_max);
    hw->buffer_min = hw->buffer_max = *val;
    return 0;
}

int Device::hw_get_buffer(const pcm_sim_hw *hw, snd_pcm_uframes_t *val) {
    if (hw->buffer_min != hw->buffer_max || hw->buffer_max == 0) return -EINVAL;
    *val = hw->buffer_min;
    return 0;
}

int Device::hw_set_period_near(pcm_sim_hw *hw, snd_pcm_uframes_t *val, int *dir) {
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
    std::lock_guard<std::mutex> lock(card().lock);
    if (state_ != SND_PCM_STATE_OPEN && state_ != SND_PCM_STATE_SETUP && state_ != SND_PCM_STATE_PREPARED)
        return -EBADFD;
    // Whatever was left open gets its smallest value, as a choice has to be made.
    if (hw->access_mask == 0 || hw->channels_min > hw->channels_max || hw->channels_min == 0 ||
        hw->rate_min > hw->rate_max || hw->rate_min == 0 || hw->period_min > hw->period_max ||
        hw->buffer_min > hw->buffer_max || hw->period_min == 0 || hw->period_min > hw->buffer_max)
        return -EINVAL;
    if (opt_.fail == Fault::hw) return -EIO;
    access_ = static_cast<snd_pcm_access_t>(__builtin_ctz(hw->access_mask));
    channels_ = hw->channels_min;
    rate_ = hw->rate_min;
    period_ = static_cast<std::int64_t>(hw->period_min);
    buffer_ = static_cast<std::int64_t>(std::max(hw->buffer_min, hw->period_min));
    ring_.assign(static_cast<std::size_t>(buffer_) * channels_, 0);
    periodBuf_.assign(static_cast<std::size_t>(period_) * channels_, 0);
    const auto boundary = boundaryFor(static_cast<snd_pcm_uframes_t>(buffer_));
    sw_ = {1, static_cast<snd_pcm_uframes_t>(buffer_), static_cast<snd_pcm_uframes_t>(period_), boundary};
    if (!out4_.is_open() && !main_.is_open() && !hp_.is_open()) {
        std::vector<int> all(channels_);
        for (unsigned i = 0; i < channels_; ++i) all[i] = static_cast<int>(i);
        if (!openTap(&out4_, opt_.out4, all, rate_, name_) || !openTap(&main_, opt_.main, {0, 2}, rate_, name_) ||
            !openTap(&hp_, opt_.hp, {1, 3}, rate_, name_))
            return -EINVAL;
    }
    hw_ = appl_ = startHw_ = 0;
    state_ = SND_PCM_STATE_PREPARED;
    return 0;
}

// --- software parameters -------------------------------------------------------------

int Device::sw_current(pcm_sim_sw *sw) {
    std::lock_guard<std::mutex> lock(card().lock);
    if (state_ == SND_PCM_STATE_OPEN) return -EBADFD;
    *sw = sw_;
    return 0;
}

int Device::sw_apply(const pcm_sim_sw *sw) {
    std::lock_guard<std::mutex> lock(card().lock);
    if (state_ == SND_PCM_STATE_OPEN) return -EBADFD;
    if (sw->avail_min == 0 || sw->boundary != sw_.boundary) return -EINVAL;
    if (opt_.fail == Fault::sw) return -EIO;
    sw_ = *sw;
    return 0;
}

// --- stream control ------------------------------------------------------------------

std::vector<Device *> Device::group() {
    if (group_ == 0) return {this};
    std::vector<Device *> members;
    for (Device *d : card().devices)
        if (d->group_ == group_) members.push_back(d);
    return members;
}

void Device::enterState(snd_pcm_state_t state) {
    for (Device *d : group()) {
        if (d->state_ != SND_PCM_STATE_RUNNING) continue;
        d->suspendedFrom_ = d->state_;
        d->state_ = state;
    }
}

int Device::prepare() {
    std::lock_guard<std::mutex> lock(card().lock);
    const std::vector<Device *> members = group();
    for (Device *d : members) {
        d->advance();
        if (d->state_ == SND_PCM_STATE_OPEN) return -EBADFD;
        if (d->state_ == SND_PCM_STATE_RUNNING) return -EBUSY;
    }
    if (opt_.fail == Fault::prepare) return -EIO;
    for (Device *d : members) {
        d->state_ = SND_PCM_STATE_PREPARED;
        d->hw_ = d->appl_ = d->startHw_ = 0;
    }
    return 0;
}

int Device::startLocked() {
    const std::vector<Device *> members = group();
    for (Device *d : members) {
        if (d->state_ != SND_PCM_STATE_PREPARED) return -EBADFD;
        // An empty playback stream may start only when underruns never stop it.
        if (d->stream_ == SND_PCM_STREAM_PLAYBACK && d->appl_ - d->hw_ <= 0 &&
            d->sw_.stop_threshold < d->sw_.boundary)
            return -EPIPE;
        if (d->opt_.fail == Fault::start) return -EIO;
    }
    const std::int64_t real = monotonic_ns();
    for (Device *d : members) {
        d->state_ = SND_PCM_STATE_RUNNING;
        d->startNs_ = d->opt_.pace == 0 ? card().virtualNs : real;
        d->startHw_ = d->hw_;
    }
    return 0;
}

int Device::start() {
    std::lock_guard<std::mutex> lock(card().lock);
    return startLocked();
}

int Device::drop() {
    std::lock_guard<std::mutex> lock(card().lock);
    const std::vector<Device *> members = group();
    for (Device *d : members)
        if (d->state_ == SND_PCM_STATE_OPEN) return -EBADFD;
    for (Device *d : members) {
        d->advance();
        d->state_ = SND_PCM_STATE_SETUP;
        d->hw_ = d->appl_ = d->startHw_ = 0;
    }
    return 0;
}

int Device::resume() {
    std::lock_guard<std::mutex> lock(card().lock);
    if (state_ != SND_PCM_STATE_SUSPENDED) return -EBADFD;
    if (eagainLeft_ > 0) {
        --eagainLeft_;
        return -EAGAIN;
    }
    const std::int64_t real = monotonic_ns();
    for (Device *d : group()) {
        if (d->state_ != SND_PCM_STATE_SUSPENDED) continue;
        d->state_ = d->suspendedFrom_;
        d->startNs_ = d->opt_.pace == 0 ? card().virtualNs : real;
        d->startHw_ = d->hw_;
    }
    return 0;
}

snd_pcm_state_t Device::state() {
    std::lock_guard<std::mutex> lock(card().lock);
    advance();
    return state_;
}

int Device::link(Device *other) {
    std::lock_guard<std::mutex> lock(card().lock);
    if (other == nullptr) return -ENOSYS;
    if (opt_.fail == Fault::link || other->opt_.fail == Fault::link) return -EIO;
    if (!opt_.link || !other->opt_.link) return -ENOSYS;
    if (other == this) return -EINVAL;
    if (group_ != 0 && group_ == other->group_) return -EALREADY;
    const int g = group_ != 0 ? group_ : other->group_ != 0 ? other->group_ : card().nextGroup++;
    const int old = other->group_;
    for (Device *d : card().devices)
        if (d == this || d == other || (old != 0 && d->group_ == old)) d->group_ = g;
    return 0;
}

int Device::unlink() {
    std::lock_guard<std::mutex> lock(card().lock);
    if (!opt_.link) return -ENOSYS;
    if (group_ == 0) return -EALREADY;
    const int g = group_;
    group_ = 0;
    std::vector<Device *> rest;
    for (Device *d : card().devices)
        if (d->group_ == g) rest.push_back(d);
    if (rest.size() == 1) rest.front()->group_ = 0;
    return 0;
}

// --- set-up dump and measurements --------------------------------------------------------

int Device::dump(FILE *out) {
    std::lock_guard<std::mutex> lock(card().lock);
    std::fprintf(out, "Simulated card PCM %s\n", name_.c_str());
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
                 snd_pcm_format_name(SND_PCM_FORMAT_S16_LE), channels_, rate_, opt_.pace,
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
    if (transfers_ >= 2)
        s.mean_period_us =
            static_cast<double>(lastTransferNs_ - firstTransferNs_) / 1000.0 / static_cast<double>(transfers_ - 1);
    return s;
}

void Device::stats(pcm_sim_stats *out) {
    std::lock_guard<std::mutex> lock(card().lock);
    advance();
    *out = measured();
}

void Device::writeStatsFile() {
    if (opt_.stats.empty()) return;
    const pcm_sim_stats s = measured();
    const int fd = ::open(opt_.stats.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    FILE *f = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (f == nullptr) {
        std::fprintf(stderr, "sim: %s: cannot write %s: %s\n", name_.c_str(), opt_.stats.c_str(), std::strerror(errno));
        if (fd >= 0) ::close(fd);
        return;
    }
    pcm_sim_stats_print(f, s);
    if (std::ferror(f) != 0 || std::fclose(f) != 0)
        std::fprintf(stderr, "sim: %s: cannot write %s: %s\n", name_.c_str(), opt_.stats.c_str(), std::strerror(errno));
}

} // namespace pcmsim
