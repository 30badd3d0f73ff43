// Opening and configuring a device, recovering it, closing it.
#include "snd/engine/snd_dac.h"

#include "orvsys/slotpool.h"
#include "platform/platform.h"
#include "snd/engine/snd_dac_fds.h"
#include "snd_rtlog.h"
#include "snd_rtmark.h"
#include "sys/dispatch/systime.h"
#include "sys/proc/verbose.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>

const codec_config dac_config_mx35 = {SND_PCM_STREAM_PLAYBACK, SND_PCM_ACCESS_RW_NONINTERLEAVED, 0, false, 4,
                                      SND_PCM_FORMAT_S16_LE,   44100,                             512, 256};
const codec_config adc_config_mx35 = {SND_PCM_STREAM_CAPTURE, SND_PCM_ACCESS_RW_NONINTERLEAVED, 0, false, 2,
                                      SND_PCM_FORMAT_S16_LE,  44100,                             512, 256};
const codec_config *dac_config = &dac_config_mx35;
const codec_config *adc_config = &adc_config_mx35;

namespace {

// Owners of the texts dac_name and adc_name point at; defined before them, so that they are
// built first.
std::string playback_name, capture_name;

const char *loadName(std::string *to, snd_pcm_stream_t stream) {
    *to = pcm_device_name(stream);
    return to->c_str();
}

std::atomic<snd_sleep_fn> sleep_hook{nullptr};

// The engine's own waits for a device that answers busy or "try again": as a blocking open or
// resume would wait inside the sound library, they are waits on the device.
void snd_sleep(u32 millisecs) {
    snd_rt_allow device;
    const snd_sleep_fn fn = sleep_hook.load();
    if (fn != nullptr)
        fn(millisecs);
    else
        sys_sleep(millisecs);
}

constexpr int kOpenMode = SND_PCM_NO_SOFTVOL;
constexpr int kBusyGiveUp = 300;
constexpr int kBusyKillPlayer = 50;
constexpr u32 kBusyShortMs = 20;
constexpr u32 kBusyLongMs = 250;

// The tools a device open runs: the video player that may hold a busy device, and the
// programs that may hold one that will not open.
enum DeferredTool : unsigned { kKillPlayer = 1u << 0, kPrecautions = 1u << 1 };

// Tool runs that an open on the audio thread asked for, run by a normal thread.
std::atomic<unsigned> deferred_tools{0};

void runTool(platform_tool tool, const char *name, const char *target) {
    const char *const args[] = {name, target, nullptr};
    platform_run_wait(tool, args);
}

void runTools(unsigned tools) {
    if ((tools & kKillPlayer) != 0) runTool(PLATFORM_TOOL_KILLALL, "killall", "mplayer");
    if ((tools & kPrecautions) != 0) {
        runTool(PLATFORM_TOOL_PKILL, "pkill", "ifuse");
        runTool(PLATFORM_TOOL_PKILL, "pkill", "trackscan");
        runTool(PLATFORM_TOOL_PKILL, "pkill", "Xfbdev");
    }
}

// Who opens or closes a device. Start-up and the tools run on a normal thread: they print and
// run tools themselves. The audio thread (taking the devices back after a video) logs through
// the real-time log ring, hands its tool runs over and leaves the set-up dump out.
struct Caller {
    bool audio;

    template <typename... Args>
    void say(const char *format, Args... args) const {
        if (audio) {
            snd_rtlog(format, args...);
        } else if constexpr (sizeof...(Args) == 0) {
            std::fputs(format, stdout);
        } else {
            std::printf(format, args...);
        }
    }

    void run(unsigned tools) const {
        if (audio) {
            deferred_tools.fetch_or(tools, std::memory_order_relaxed);
        } else {
            runTools(tools);
        }
    }
};

// Opens the device, waiting out a busy answer as the unit's video player may hold it.
int openDevice(pcm_t **handle, const char *devname, const codec_config *config, int *busy, const Caller &c) {
    *busy = 0;
    for (;;) {
        const int err = pcm_open(handle, devname, config->stream, kOpenMode);
        if (err != -EBUSY) return err;
        ++*busy;
        if (*busy >= kBusyGiveUp) return err;
        // The waits belong to the open: a blocking open would wait inside the sound library.
        if (*busy == kBusyKillPlayer) {
            c.say("SND: DAC open taking too long, killing mplayer.\n");
            c.run(kKillPlayer);
            snd_sleep(kBusyLongMs);
            continue;
        }
        snd_sleep(*busy % kBusyKillPlayer == 0 ? kBusyLongMs : kBusyShortMs);
    }
}

int setHwParams(snd_codec *codec, const codec_config *config, pcm_hw_params_t *hw, const char *stream,
                const Caller &c) {
    pcm_t *h = codec->handle;
    int err = pcm_hw_params_any(h, hw);
    if (err < 0) {
        c.say("Broken configuration for %s: no configurations available: %s\n", stream, pcm_strerror(err));
        return err;
    }
    err = pcm_hw_params_set_rate_resample(h, hw, config->hwresample ? 1 : 0);
    if (err < 0) {
        c.say("Resampling setup failed for %s: %s\n", stream, pcm_strerror(err));
        return err;
    }
    err = pcm_hw_params_set_access(h, hw, config->access);
    if (err < 0) {
        c.say("Access type not available for %s: %s\n", stream, pcm_strerror(err));
        return err;
    }
    err = pcm_hw_params_set_format(h, hw, config->format);
    if (err < 0) {
        c.say("Sample format not available for %s: %s\n", stream, pcm_strerror(err));
        return err;
    }
    err = pcm_hw_params_set_channels(h, hw, config->channels);
    if (err < 0) {
        c.say("Channels count (%i) not available for %s: %s\n", config->channels, stream, pcm_strerror(err));
        return err;
    }
    unsigned rate = config->sample_rate;
    err = pcm_hw_params_set_rate_near(h, hw, &rate, nullptr);
    if (err < 0) {
        c.say("Rate %iHz not available for %s: %s\n", config->sample_rate, stream, pcm_strerror(err));
        return err;
    }
    if (rate != config->sample_rate) {
        c.say("%s rate doesn't match (requested %iHz, get %iHz)\n", stream, config->sample_rate, rate);
        return -EINVAL;
    }
    snd_pcm_uframes_t size = config->buffer_size;
    err = pcm_hw_params_set_buffer_size_near(h, hw, &size);
    if (err < 0) {
        c.say("Unable to set buffer size %lu for %s: %s\n", config->buffer_size, stream, pcm_strerror(err));
        return err;
    }
    err = pcm_hw_params_get_buffer_size(h, hw, &size);
    if (err < 0) {
        c.say("Unable to get buffer size for %s: %s\n", stream, pcm_strerror(err));
        return err;
    }
    codec->buffer_size = size;
    // A smaller buffer could not even take the two periods the engine primes it with.
    if (size < config->buffer_size) {
        c.say("%s buffer size too small (requested %lu frames, get %lu frames)\n", stream, config->buffer_size, size);
        return -EINVAL;
    }
    size = config->period_size;
    int dir = 0;
    err = pcm_hw_params_set_period_size_near(h, hw, &size, &dir);
    if (err < 0) {
        c.say("Unable to set period size %lu for %s: %s\n", config->period_size, stream, pcm_strerror(err));
        return err;
    }
    err = pcm_hw_params_get_period_size(h, hw, &size, &dir);
    if (err < 0) {
        c.say("Unable to get period size for %s: %s\n", stream, pcm_strerror(err));
        return err;
    }
    codec->period_size = size;
    // The audio thread's channel buffers hold exactly one configured period.
    if (size != config->period_size) {
        c.say("%s period size doesn't match (requested %lu frames, get %lu frames)\n", stream, config->period_size,
              size);
        return -EINVAL;
    }
    err = pcm_hw_params(h, hw);
    if (err < 0) c.say("Unable to set hw params for %s: %s\n", stream, pcm_strerror(err));
    return err;
}

int setSwParams(snd_codec *codec, pcm_sw_params_t *sw, const char *stream, const Caller &c) {
    pcm_t *h = codec->handle;
    int err = pcm_sw_params_current(h, sw);
    if (err < 0) {
        c.say("Unable to determine current swparams for %s: %s\n", stream, pcm_strerror(err));
        return err;
    }
    // "Never" is the device's boundary: a lower threshold, such as 0x7FFFFFFF on a 64-bit
    // host, lets an empty playback stream refuse to start and an underrun stop it.
    snd_pcm_uframes_t never = 0;
    err = pcm_sw_params_get_boundary(h, sw, &never);
    if (err >= 0) err = pcm_sw_params_set_start_threshold(h, sw, never);
    if (err < 0) {
        c.say("Unable to set start threshold mode for %s: %s\n", stream, pcm_strerror(err));
        return err;
    }
    err = pcm_sw_params_set_stop_threshold(h, sw, never);
    if (err < 0) {
        c.say("Unable to set stop threshold mode for %s: %s\n", stream, pcm_strerror(err));
        return err;
    }
    err = pcm_sw_params_set_avail_min(h, sw, codec->period_size);
    if (err < 0) {
        c.say("Unable to set avail min for %s: %s\n", stream, pcm_strerror(err));
        return err;
    }
    err = pcm_sw_params(h, sw);
    if (err < 0) c.say("Unable to set sw params for %s: %s\n", stream, pcm_strerror(err));
    return err;
}

// The records of the open devices: a fixed set, so that the audio thread takes one and gives
// it back without the heap. The engine holds two; tools and tests a few more.
orv::SlotPool<snd_codec, SND_CODEC_RECORDS> records;

snd_codec *destroy(snd_codec *codec, const Caller &c) {
    if (codec == nullptr) return nullptr;
    if (codec->handle != nullptr) {
        pcm_t *handle = codec->handle;
        const int err = pcm_close(handle);
        if (err < 0) c.say("Error closing PCM handle: %s\n", pcm_strerror(err));
    }
    records.give(codec);
    return nullptr;
}

snd_codec *create(const char *devname, const codec_config *config, const Caller &c) {
    pcm_hw_params_t hw{};
    pcm_sw_params_t sw{};
    snd_codec *codec = records.take();
    if (codec == nullptr) {
        c.say("SND: no free device record for %s\n", devname);
        return nullptr;
    }
    const char *stream = config->stream == SND_PCM_STREAM_PLAYBACK ? "playback" : "capture";
    if (verbose)
        c.say("Opening %s device %s with parameters: %iHz, %s, %i channels\n", stream, devname, config->sample_rate,
              pcm_format_name(config->format), config->channels);

    const snd_fd_table active_fds = snd_fds_open_now();
    int busy = 0;
    int err = openDevice(&codec->handle, devname, config, &busy, c);
    if (err < 0) {
        c.say("%s open error (%d retries): %s\n", stream, busy, pcm_strerror(err));
        c.say("Killing ifuse, trackscan and Xfbdev as a precaution.\n");
        c.run(kPrecautions);
        return destroy(codec, c);
    }
    // Whatever the sound library opened stays out of the children (video player, tools).
    snd_fds_cloexec_new(active_fds);
    if (verbose) {
        if (busy != 0) c.say("Playback open required %d retries.\n", busy);
        c.say("PCM device opened\n");
    }

    err = setHwParams(codec, config, &hw, stream, c);
    if (err < 0) {
        c.say("Setting of hwparams failed: %s\n", pcm_strerror(err));
        return destroy(codec, c);
    }
    err = setSwParams(codec, &sw, stream, c);
    if (err < 0) {
        c.say("Setting of swparams failed: %s\n", pcm_strerror(err));
        return destroy(codec, c);
    }
    if (verbose) {
        c.say("Buffer sizes: period=%u, buffer=%u\n", static_cast<unsigned>(codec->period_size),
              static_cast<unsigned>(codec->buffer_size));
        // The set-up dump prints from the sound library: not on the audio thread.
        if (!c.audio) {
            std::fflush(stdout);
            pcm_dump(codec->handle, stdout);
        }
    }
    return codec;
}

} // namespace

const char *dac_name[1] = {loadName(&playback_name, SND_PCM_STREAM_PLAYBACK)};
const char *adc_name[1] = {loadName(&capture_name, SND_PCM_STREAM_CAPTURE)};

void snd_codec_names_load() {
    dac_name[0] = loadName(&playback_name, SND_PCM_STREAM_PLAYBACK);
    adc_name[0] = loadName(&capture_name, SND_PCM_STREAM_CAPTURE);
}

void snd_codec_set_sleep(snd_sleep_fn fn) {
    sleep_hook.store(fn);
}

snd_codec *snd_codec_create(const char *devname, const codec_config *config) {
    return create(devname, config, Caller{false});
}

snd_codec *snd_codec_destroy(snd_codec *codec) {
    return destroy(codec, Caller{false});
}

snd_codec *snd_codec_create_rt(const char *devname, const codec_config *config) {
    return create(devname, config, Caller{true});
}

snd_codec *snd_codec_destroy_rt(snd_codec *codec) {
    return destroy(codec, Caller{true});
}

void snd_codec_run_deferred_tools() {
    const unsigned tools = deferred_tools.exchange(0, std::memory_order_relaxed);
    if (tools != 0) runTools(tools);
}

int xrun_recover(pcm_t *handle, int err) {
    if (err == -EPIPE) {
        err = pcm_prepare(handle);
        if (err < 0) snd_rtlog("Can't recover from underrun, prepare failed: %s\n", pcm_strerror(err));
        return 0;
    }
    if (err == -ESTRPIPE) {
        while ((err = pcm_resume(handle)) == -EAGAIN) snd_sleep(1000);
        if (err < 0) {
            err = pcm_prepare(handle);
            if (err < 0) snd_rtlog("Can't recover from suspend, prepare failed: %s\n", pcm_strerror(err));
        }
        return 0;
    }
    return err;
}
