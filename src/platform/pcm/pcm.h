// The unit's sound devices as the engine reaches them: exactly the ALSA PCM calls it makes,
// each as pcm_<the call's name>, with ALSA's types, values and error codes. A device name
// beginning "sim:" opens the simulated card (options after the colon, see pcm_sim.h); any
// other name goes to ALSA unchanged.
#pragma once

#include <alsa/asoundlib.h>

#include <cstddef>
#include <cstdio>

// An open device, ALSA's or the simulated card's.
struct pcm_t;

// What a simulated device still allows while its hardware parameters are being chosen.
struct pcm_sim_hw {
    unsigned access_mask; // bit per snd_pcm_access_t
    bool format_set;
    bool resample;
    unsigned channels_min, channels_max;
    unsigned rate_min, rate_max;
    snd_pcm_uframes_t buffer_min, buffer_max;
    snd_pcm_uframes_t period_min, period_max;
};

// A simulated device's software parameters.
struct pcm_sim_sw {
    snd_pcm_uframes_t start_threshold;
    snd_pcm_uframes_t stop_threshold;
    snd_pcm_uframes_t avail_min;
    snd_pcm_uframes_t boundary;
};

inline constexpr std::size_t PCM_ALSA_HW_BYTES = 1024; // ALSA 1.2 needs 608
inline constexpr std::size_t PCM_ALSA_SW_BYTES = 256;  // ALSA 1.2 needs 136

// Hardware and software parameter records: plain values that live on the caller's stack, as
// ALSA's own do (zero-initialise them before the first call).
struct pcm_hw_params_t {
    pcm_sim_hw sim;
    alignas(16) unsigned char alsa[PCM_ALSA_HW_BYTES];
};
struct pcm_sw_params_t {
    pcm_sim_sw sim;
    alignas(16) unsigned char alsa[PCM_ALSA_SW_BYTES];
};

// Needs: name not null. Returns: 0 with *pcm open, or a negative errno (ALSA's answer, -ENOMEM
// when 8 of ALSA's devices are open already, or the simulated card's: -EBUSY while its busy=
// count lasts, -EINVAL for a bad option).
int pcm_open(pcm_t **pcm, const char *name, snd_pcm_stream_t stream, int mode);
// Closes an open device (null allowed: 0). Returns ALSA's answer; the handle is given up in any
// case (the simulated card keeps the device for the next open of its name).
int pcm_close(pcm_t *pcm);

// The hardware parameter calls of ALSA, one for one (needs: pcm open, params its record).
int pcm_hw_params_any(pcm_t *pcm, pcm_hw_params_t *params);
int pcm_hw_params_set_rate_resample(pcm_t *pcm, pcm_hw_params_t *params, unsigned val);
int pcm_hw_params_set_access(pcm_t *pcm, pcm_hw_params_t *params, snd_pcm_access_t access);
int pcm_hw_params_set_format(pcm_t *pcm, pcm_hw_params_t *params, snd_pcm_format_t format);
int pcm_hw_params_set_channels(pcm_t *pcm, pcm_hw_params_t *params, unsigned val);
int pcm_hw_params_set_rate_near(pcm_t *pcm, pcm_hw_params_t *params, unsigned *val, int *dir);
int pcm_hw_params_set_buffer_size_near(pcm_t *pcm, pcm_hw_params_t *params, snd_pcm_uframes_t *val);
int pcm_hw_params_get_buffer_size(pcm_t *pcm, const pcm_hw_params_t *params, snd_pcm_uframes_t *val);
int pcm_hw_params_set_period_size_near(pcm_t *pcm, pcm_hw_params_t *params, snd_pcm_uframes_t *val, int *dir);
int pcm_hw_params_get_period_size(pcm_t *pcm, const pcm_hw_params_t *params, snd_pcm_uframes_t *val, int *dir);
// Installs the parameters; the device is then prepared.
int pcm_hw_params(pcm_t *pcm, pcm_hw_params_t *params);

// The software parameter calls of ALSA, one for one.
int pcm_sw_params_current(pcm_t *pcm, pcm_sw_params_t *params);
int pcm_sw_params_get_boundary(pcm_t *pcm, const pcm_sw_params_t *params, snd_pcm_uframes_t *val);
int pcm_sw_params_set_start_threshold(pcm_t *pcm, pcm_sw_params_t *params, snd_pcm_uframes_t val);
int pcm_sw_params_set_stop_threshold(pcm_t *pcm, pcm_sw_params_t *params, snd_pcm_uframes_t val);
int pcm_sw_params_set_avail_min(pcm_t *pcm, pcm_sw_params_t *params, snd_pcm_uframes_t val);
int pcm_sw_params(pcm_t *pcm, pcm_sw_params_t *params);

// Stream control, as ALSA's calls of the same names; on linked devices prepare, start, drop
// and resume act on the whole group.
int pcm_prepare(pcm_t *pcm);
int pcm_start(pcm_t *pcm);
int pcm_drop(pcm_t *pcm);
int pcm_resume(pcm_t *pcm);
snd_pcm_state_t pcm_state(pcm_t *pcm);
int pcm_link(pcm_t *pcm1, pcm_t *pcm2);
int pcm_unlink(pcm_t *pcm);

// Non-interleaved transfers: bufs holds one pointer per channel. Blocking devices return
// only when every frame has moved, or with the frames moved before an error (the error when
// none moved). Real-time safe as far as the device allows: they wait only on the device.
snd_pcm_sframes_t pcm_readn(pcm_t *pcm, void **bufs, snd_pcm_uframes_t size);
snd_pcm_sframes_t pcm_writen(pcm_t *pcm, void **bufs, snd_pcm_uframes_t size);
// Frames free (playback) or waiting (capture) now, or a negative errno.
snd_pcm_sframes_t pcm_avail_update(pcm_t *pcm);

// Prints the device's set-up to out through an ALSA output attached to it.
int pcm_dump(pcm_t *pcm, FILE *out);

// ALSA's texts: an error's (any negative errno) and a sample format's name.
const char *pcm_strerror(int err);
const char *pcm_format_name(snd_pcm_format_t format);

// Returns: the device for the stream: DECKHOST_PCM_PLAYBACK or DECKHOST_PCM_CAPTURE when set
// and not empty, else the build's default ("plughw:0,0" on the unit's board, the simulated
// card "sim:" in every other build). The text stays valid until the environment changes.
const char *pcm_device_name(snd_pcm_stream_t stream);

// Returns: whether name selects the simulated card.
bool pcm_is_sim(const char *name);
