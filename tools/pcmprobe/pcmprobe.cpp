// pcmprobe: opens the playback and capture devices as the engine does (the same configuration,
// the same checks), links them, primes playback with two silent periods, starts them and runs
// silent periods for --seconds S, recovering underruns and suspends as the audio thread does.
// Prints the sizes the devices accepted and, for the simulated card, its measurements.
//
//   pcmprobe [-v] [--seconds S] [--playback NAME] [--capture NAME]
//
// The names default to the engine's (DECKHOST_PCM_PLAYBACK, DECKHOST_PCM_CAPTURE or the
// build's default). -v prints the device lines of the engine's verbose mode.
#include "platform/pcm/pcm_sim.h"
#include "snd/engine/snd_dac.h"
#include "sys/proc/rtlog.h"
#include "sys/proc/verbose.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr double kMaxSeconds = 86400.0;
constexpr snd_pcm_uframes_t kFrames = 256;
constexpr int kExitUsage = 2;

struct Options {
    double seconds = 1.0;
    const char *playback = nullptr;
    const char *capture = nullptr;
};

void usage(FILE *out) {
    std::fprintf(out, "usage: pcmprobe [-v] [--seconds S] [--playback NAME] [--capture NAME]\n");
}

bool readSeconds(const char *text, double *out) {
    char *end = nullptr;
    errno = 0;
    const double value = std::strtod(text, &end);
    if (errno != 0 || end == text || *end != '\0' || !std::isfinite(value) || value <= 0.0 || value > kMaxSeconds)
        return false;
    *out = value;
    return true;
}

// Returns 0 to go on, or the exit status.
int parse(int argc, char **argv, Options *o) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "-v") {
            verbose = true;
        } else if (arg == "-h" || arg == "--help") {
            usage(stdout);
            return -1;
        } else if (arg == "--seconds" && hasValue) {
            if (!readSeconds(argv[++i], &o->seconds)) {
                std::fprintf(stderr, "pcmprobe: --seconds takes a number above 0 and at most %.0f\n", kMaxSeconds);
                return kExitUsage;
            }
        } else if (arg == "--playback" && hasValue) {
            o->playback = argv[++i];
        } else if (arg == "--capture" && hasValue) {
            o->capture = argv[++i];
        } else {
            usage(stderr);
            return kExitUsage;
        }
    }
    return 0;
}

struct Probe {
    snd_codec *dac = nullptr;
    snd_codec *adc = nullptr;
    bool linked = false;
    std::array<std::array<audio16, kFrames>, 4> play{};
    std::array<std::array<audio16, kFrames>, 2> mic{};
    unsigned recoveries = 0;

    ~Probe() {
        if (dac != nullptr) pcm_drop(dac->handle);
        if (adc != nullptr) pcm_drop(adc->handle);
        dac = snd_codec_destroy(dac);
        adc = snd_codec_destroy(adc);
    }
};

// Moves one period, continuing after short transfers. Returns 0 or the error.
snd_pcm_sframes_t transfer(pcm_t *h, void **bufs, std::size_t channels, bool write) {
    snd_pcm_uframes_t done = 0;
    while (done < kFrames) {
        std::array<void *, 4> at{};
        for (std::size_t c = 0; c < channels; ++c) at[c] = static_cast<audio16 *>(bufs[c]) + done;
        const snd_pcm_sframes_t n = write ? pcm_writen(h, at.data(), kFrames - done) : pcm_readn(h, at.data(), kFrames - done);
        if (n == -EAGAIN) continue;
        if (n < 0) return n;
        if (n == 0) break;
        done += static_cast<snd_pcm_uframes_t>(n);
    }
    return 0;
}

// Primes playback with two silent periods and starts the devices (capture starts playback when
// they are linked). Returns 0 or the error.
int startDevices(Probe *p) {
    void *play[] = {p->play[0].data(), p->play[1].data(), p->play[2].data(), p->play[3].data()};
    for (int i = 0; i < 2; ++i) {
        const snd_pcm_sframes_t err = transfer(p->dac->handle, play, 4, true);
        if (err < 0) return static_cast<int>(err);
    }
    if (!p->linked) {
        const int err = pcm_start(p->dac->handle);
        if (err < 0) return err;
    }
    return pcm_start(p->adc->handle);
}

// The audio thread's recovery: each device by its state. Returns 0 once both run again.
int recover(Probe *p) {
    for (snd_codec *codec : {p->dac, p->adc}) {
        const snd_pcm_state_t state = pcm_state(codec->handle);
        int err = 0;
        if (state == SND_PCM_STATE_XRUN) err = xrun_recover(codec->handle, -EPIPE);
        if (state == SND_PCM_STATE_SUSPENDED) err = xrun_recover(codec->handle, -ESTRPIPE);
        rtlog_drain(stdout); // the recovery's own lines
        if (err < 0) {
            std::printf("XRUN/SUSPEND recovery failed: %s\n", pcm_strerror(err));
            return err;
        }
    }
    ++p->recoveries;
    // A prepared device does not start by itself (its start threshold is "never").
    if (pcm_state(p->adc->handle) == SND_PCM_STATE_PREPARED || pcm_state(p->dac->handle) == SND_PCM_STATE_PREPARED) {
        pcm_drop(p->dac->handle);
        pcm_drop(p->adc->handle);
        pcm_prepare(p->dac->handle);
        pcm_prepare(p->adc->handle);
        return startDevices(p);
    }
    return 0;
}

void printStats(const char *which, snd_codec *codec, const char *name) {
    pcm_sim_stats stats{};
    if (pcm_sim_stats_get(codec->handle, &stats) != 0) {
        std::printf("%s %s: not the simulated card, no stats\n", which, name);
        return;
    }
    std::printf("%s %s stats:\n", which, name);
    pcm_sim_stats_print(stdout, stats);
}

} // namespace

int main(int argc, char **argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    Options opt;
    const int parsed = parse(argc, argv, &opt);
    if (parsed != 0) return parsed < 0 ? 0 : parsed;
    snd_codec_names_load();
    const char *playbackName = opt.playback != nullptr ? opt.playback : dac_name[0];
    const char *captureName = opt.capture != nullptr ? opt.capture : adc_name[0];

    Probe p;
    p.dac = snd_codec_create(playbackName, dac_config);
    if (p.dac == nullptr) {
        std::printf("Failed to configure DAC %i\n", 1);
        return 1;
    }
    p.adc = snd_codec_create(captureName, adc_config);
    if (p.adc == nullptr) {
        std::printf("Failed to configure ADC %i\n", 1);
        return 1;
    }
    std::printf("playback %s: period=%lu, buffer=%lu\n", playbackName, p.dac->period_size, p.dac->buffer_size);
    std::printf("capture %s: period=%lu, buffer=%lu\n", captureName, p.adc->period_size, p.adc->buffer_size);

    const int linkErr = pcm_link(p.adc->handle, p.dac->handle);
    p.linked = linkErr >= 0;
    if (!p.linked) std::printf("PCM link error: %s (each device is started on its own)\n", pcm_strerror(linkErr));
    pcm_prepare(p.dac->handle);
    pcm_prepare(p.adc->handle);
    if (const int err = startDevices(&p); err < 0) {
        std::printf("start: %s\n", pcm_strerror(err));
        return 1;
    }

    const auto periods = static_cast<unsigned long>(std::ceil(opt.seconds * 44100.0 / static_cast<double>(kFrames)));
    void *mic[] = {p.mic[0].data(), p.mic[1].data()};
    void *play[] = {p.play[0].data(), p.play[1].data(), p.play[2].data(), p.play[3].data()};
    for (unsigned long i = 0; i < periods; ++i) {
        if (transfer(p.adc->handle, mic, 2, false) < 0 && recover(&p) < 0) return 1;
        if (transfer(p.dac->handle, play, 4, true) < 0 && recover(&p) < 0) return 1;
    }
    std::printf("periods run: %lu, recoveries: %u\n", periods, p.recoveries);
    printStats("playback", p.dac, playbackName);
    printStats("capture", p.adc, captureName);
    return 0;
}
