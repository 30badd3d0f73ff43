// The engine's audio devices: the playback device (four channels: 0 main left, 1 headphone
// left, 2 main right, 3 headphone right) and the capture device (the microphone's two
// channels), both 16-bit at 44100 Hz in periods of 256 frames, opened, configured, recovered
// and closed through the platform's PCM layer.
#pragma once

#include "orvsys/orvint.h"
#include "platform/pcm/pcm.h"

#include <cstddef>

// An open device and the sizes it accepted (frames).
struct snd_codec {
    pcm_t *handle;
    snd_pcm_uframes_t buffer_size;
    snd_pcm_uframes_t period_size;
};

// A device configuration.
struct codec_config {
    snd_pcm_stream_t stream;
    snd_pcm_access_t access;
    int mode; // not used by the open
    bool hwresample;
    u8 channels;
    snd_pcm_format_t format;
    unsigned sample_rate;
    snd_pcm_uframes_t buffer_size;
    snd_pcm_uframes_t period_size;
};

extern const codec_config dac_config_mx35;
extern const codec_config adc_config_mx35;
extern const codec_config *dac_config;
extern const codec_config *adc_config;

// The device names, read from the platform (DECKHOST_PCM_PLAYBACK, DECKHOST_PCM_CAPTURE or
// the build's default) at start-up and by snd_codec_names_load.
extern const char *dac_name[1];
extern const char *adc_name[1];

// Guarantees: dac_name and adc_name hold the platform's current names.
void snd_codec_names_load();

// Devices open at once at most: the records are a fixed set (the engine holds two).
inline constexpr std::size_t SND_CODEC_RECORDS = 8;

// Needs: devname and config not null; a normal thread.
// Returns: the open, configured device, or null after printing why on standard output (also
// when all SND_CODEC_RECORDS records are in use). A busy device is retried for about seven
// seconds (the video player is killed once, at the 50th busy answer); a final failure kills the
// programs that may hold the device. The device keeps exactly the configured period and at
// least the configured buffer, never starts or stops by itself, and its descriptors are closed
// in child processes.
snd_codec *snd_codec_create(const char *devname, const codec_config *config);

// Closes codec and frees its record (null allowed), printing a failed close. Returns: null.
snd_codec *snd_codec_destroy(snd_codec *codec);

// As snd_codec_create and snd_codec_destroy, for the audio thread (the devices taken back after
// a video): the sound library's calls run as device calls (the only blocking the thread does),
// the lines go through the real-time log ring, the set-up dump is left out, and the tools that a
// busy or failed open runs are left to snd_codec_run_deferred_tools. Nothing else allocates,
// locks, prints or opens.
snd_codec *snd_codec_create_rt(const char *devname, const codec_config *config);
snd_codec *snd_codec_destroy_rt(snd_codec *codec);

// Needs: a normal thread (the engine's relay runs it whenever it wakes). Guarantees: the tool
// runs that snd_codec_create_rt asked for since the last call have run, each kind once.
void snd_codec_run_deferred_tools();

// Needs: handle open. Returns: 0 after recovering an underrun (-EPIPE: the device is
// prepared) or a suspend (-ESTRPIPE: resumed, retrying each second while it answers -EAGAIN,
// else prepared); any other err unchanged. Runs on the audio thread; may sleep. A failed
// prepare is logged through the real-time log ring (snd_rtlog.h), not printed.
int xrun_recover(pcm_t *handle, int err);

// The sleeps of the open loop and of xrun_recover go through this one call, which tests
// replace so that the waits pass at once. Null restores the real sleep.
using snd_sleep_fn = void (*)(u32 millisecs);
void snd_codec_set_sleep(snd_sleep_fn fn);
