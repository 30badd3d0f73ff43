// The audio devices around a video with sound: the video player takes the sound card while
// it plays, and the engine takes it back afterwards. Both run on the audio thread: the device
// calls are its only blocking (they mark their own waits), the lines go through the real-time
// log ring, and nothing else allocates, locks, prints or opens.
#include "snd/engine/snd_output.h"

#include "snd/engine/snd_context.h"
#include "snd/engine/snd_dac.h"
#include "snd_rtlog.h"

#include <array>

namespace {

constexpr snd_pcm_uframes_t kSilenceFrames = 256; // one period: the size every device accepts
constexpr int kMaxSilencePeriods = 11;
constexpr int kResumeCountdown = 4;

std::array<audio16, kSilenceFrames> silence;

void holdDecks(int countdown) {
    for (snd_deck &deck : snd_main_context.deck) deck.info.play_countdown = countdown;
}

// Fills the free room of a prepared playback device with silent periods, so that it can
// start and has a period in hand before the audio thread's first write.
void primeWithSilence(snd_codec *dac) {
    silence.fill(0);
    void *channels[] = {silence.data(), silence.data(), silence.data(), silence.data()};
    for (int i = 0; i < kMaxSilencePeriods; ++i) {
        // Less room than a period would make the write wait on a stream that is not running.
        const snd_pcm_sframes_t room = pcm_avail_update(dac->handle);
        if (room < static_cast<snd_pcm_sframes_t>(kSilenceFrames)) break;
        if (pcm_writen(dac->handle, channels, kSilenceFrames) < 0) break;
    }
}

// Opens one device as the engine configures it; drops and prepares it. Null on failure.
snd_codec *reopen(const char *name, const codec_config *config) {
    snd_codec *codec = snd_codec_create_rt(name, config);
    if (codec == nullptr) return nullptr;
    pcm_drop(codec->handle);
    pcm_prepare(codec->handle);
    return codec;
}

// Starts a reopened device; one that will not start is closed again, so that the audio thread
// runs without it rather than waiting on it.
snd_codec *start(snd_codec *codec, const char *which) {
    const int err = pcm_start(codec->handle);
    if (err >= 0) return codec;
    snd_rtlog("SND: resume: %s start error: %s\n", which, pcm_strerror(err));
    return snd_codec_destroy_rt(codec);
}

} // namespace

void snd_output_suspend() {
    snd_codec *&dac = snd_main_context.dac[0];
    snd_codec *&adc = snd_main_context.adc[0];
    if (dac != nullptr) pcm_unlink(dac->handle);
    if (adc != nullptr) pcm_unlink(adc->handle);
    if (dac != nullptr) pcm_drop(dac->handle);
    if (adc != nullptr) pcm_drop(adc->handle);
    dac = snd_codec_destroy_rt(dac);
    adc = snd_codec_destroy_rt(adc);
    holdDecks(-1);
    snd_rtlog("SND: Suspend complete.\n");
}

void snd_output_resume() {
    snd_codec *&dac = snd_main_context.dac[0];
    snd_codec *&adc = snd_main_context.adc[0];
    // A device still open (a release without a suspend) is kept: opening it a second time
    // would only meet our own busy device and end in the precautionary kills.
    const bool reopenDac = dac == nullptr;
    const bool reopenAdc = adc == nullptr;
    if (reopenDac) {
        dac = reopen(dac_name[0], dac_config);
        if (dac == nullptr) snd_rtlog("SND: Failed to reopen DAC %d.  Darn.\n", 1);
    }
    if (reopenAdc) {
        adc = reopen(adc_name[0], adc_config);
        if (adc == nullptr) snd_rtlog("SND: Failed to reopen ADC %i.  Oops.\n", 1);
    }
    // Silence goes in before the start: an empty playback stream may refuse to start, or stop.
    if (reopenDac && dac != nullptr) {
        primeWithSilence(dac);
        dac = start(dac, "DAC");
    }
    if (reopenAdc && adc != nullptr) adc = start(adc, "ADC");
    if ((reopenDac || reopenAdc) && dac != nullptr && adc != nullptr) {
        const int err = pcm_link(adc->handle, dac->handle);
        if (err < 0) snd_rtlog("SND: resume: PCM link error: %s\n", pcm_strerror(err));
    }
    holdDecks(kResumeCountdown);
}
