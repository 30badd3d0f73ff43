// Each call goes to ALSA or to the simulated card, by the kind of device that was opened. A
// call of ALSA's is a device call as a whole: the sound library's work (and the kernel's) is
// the device's. The simulated card says itself where it waits as a device does; the rest of
// its work is its own, and a real-time watch sees it.
#include "platform/pcm/pcm.h"

#include "orvsys/slotpool.h"
#include "platform/pcm/pcm_handle.h"
#include "platform/pcm/pcm_sim.h"
#include "platform/pcm/sim_card.h"
#include "platform/pcm/sim_device.h"
#include "platform/rtmark.h"

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>

namespace {

// Runs one of ALSA's calls as a device call.
template <typename Call>
auto alsa(Call call) {
    // The guard lives only for the duration of call(), and call's result is returned unchanged
    // whatever its type.
    rtmark_allow device;
    return call();
}

// The handles of ALSA's devices: a fixed set, so that opening one takes nothing from the heap
// outside the library's own open. The engine holds two; tools and tests a few more.
orv::SlotPool<pcm_t, 8> alsaHandles;

#ifdef ORV_BOARD
// On the board, ALSA's plug layer on card 0, device 0 converts the format and rate as needed.
constexpr const char *kDefaultDevice = "plughw:0,0";
#else
// Hosts default to the simulated card, chosen by the "sim:" prefix in pcm_open.
constexpr const char *kDefaultDevice = "sim:";
#endif

// The ALSA parameter objects live in the caller's storage, params->alsa. pcm_hw_params_any and
// pcm_sw_params_current check that it is large enough before first use.
snd_pcm_hw_params_t *alsaHw(pcm_hw_params_t *p) {
    return reinterpret_cast<snd_pcm_hw_params_t *>(p->alsa);
}
const snd_pcm_hw_params_t *alsaHw(const pcm_hw_params_t *p) {
    return reinterpret_cast<const snd_pcm_hw_params_t *>(p->alsa);
}
snd_pcm_sw_params_t *alsaSw(pcm_sw_params_t *p) {
    return reinterpret_cast<snd_pcm_sw_params_t *>(p->alsa);
}
const snd_pcm_sw_params_t *alsaSw(const pcm_sw_params_t *p) {
    return reinterpret_cast<const snd_pcm_sw_params_t *>(p->alsa);
}

} // namespace

bool pcm_is_sim(const char *name) {
    // Only the first four characters decide, so "sim:" and "sim:x" both choose the simulated card,
    // and a null name does not.
    return name != nullptr && std::strncmp(name, "sim:", 4) == 0;
}

const char *pcm_device_name(snd_pcm_stream_t stream) {
    // Capture reads DECKHOST_PCM_CAPTURE, and any other stream reads DECKHOST_PCM_PLAYBACK. An
    // unset or empty variable gives the build's default.
    const char *value =
        std::getenv(stream == SND_PCM_STREAM_CAPTURE ? "DECKHOST_PCM_CAPTURE" : "DECKHOST_PCM_PLAYBACK");
    return value != nullptr && *value != '\0' ? value : kDefaultDevice;
}

int pcm_open(pcm_t **pcm, const char *name, snd_pcm_stream_t stream, int mode) {
    *pcm = nullptr;
    if (pcm_is_sim(name)) {
        pcmsim::Device *device = nullptr;
        // A simulated handle comes from its device, not from alsaHandles.
        const int err = pcmsim::Device::open(name, stream, mode, &device);
        if (err < 0) return err;
        *pcm = device->handle();
        return 0;
    }
    pcm_t *handle = alsaHandles.take();
    // When all eight slots are in use, the open fails with -ENOMEM before ALSA is called.
    if (handle == nullptr) return -ENOMEM;
    const int err = alsa([&] { return snd_pcm_open(&handle->alsa, name, stream, mode); });
    if (err < 0) {
        // A failed open gives its slot back, so failures do not use up the pool.
        alsaHandles.give(handle);
        return err;
    }
    *pcm = handle;
    return 0;
}

int pcm_close(pcm_t *pcm) {
    // Closing null does nothing and reports success.
    if (pcm == nullptr) return 0;
    if (pcm->sim != nullptr) {
        // A simulated handle is closed by its device and always reports 0. It is not given to
        // alsaHandles, since it never came from there.
        pcm->sim->close();
        return 0;
    }
    const int err = alsa([&] { return snd_pcm_close(pcm->alsa); });
    // The slot goes back to the pool even when snd_pcm_close fails, and ALSA's error is still
    // returned.
    alsaHandles.give(pcm);
    return err;
}

void pcm_sim_sync() {
    pcmsim::card().thread.sync();
}

int pcm_hw_params_any(pcm_t *pcm, pcm_hw_params_t *params) {
    if (pcm->sim) return pcm->sim->hw_any(&params->sim);
    // ALSA sizes its parameter object only at run time. If it would not fit in params->alsa, the
    // call refuses with -ENOMEM instead of writing past the storage.
    if (snd_pcm_hw_params_sizeof() > sizeof params->alsa) return -ENOMEM;
    return alsa([&] { return snd_pcm_hw_params_any(pcm->alsa, alsaHw(params)); });
}

int pcm_hw_params_set_rate_resample(pcm_t *pcm, pcm_hw_params_t *params, unsigned val) {
    // These simulated setters are static, so they check and write only the parameter block. The
    // device sees the result only in pcm_hw_params.
    if (pcm->sim) return pcmsim::Device::hw_set_resample(&params->sim, val);
    return alsa([&] { return snd_pcm_hw_params_set_rate_resample(pcm->alsa, alsaHw(params), val); });
}

int pcm_hw_params_set_access(pcm_t *pcm, pcm_hw_params_t *params, snd_pcm_access_t access) {
    if (pcm->sim) return pcmsim::Device::hw_set_access(&params->sim, access);
    return alsa([&] { return snd_pcm_hw_params_set_access(pcm->alsa, alsaHw(params), access); });
}

int pcm_hw_params_set_format(pcm_t *pcm, pcm_hw_params_t *params, snd_pcm_format_t format) {
    if (pcm->sim) return pcmsim::Device::hw_set_format(&params->sim, format);
    return alsa([&] { return snd_pcm_hw_params_set_format(pcm->alsa, alsaHw(params), format); });
}

int pcm_hw_params_set_channels(pcm_t *pcm, pcm_hw_params_t *params, unsigned val) {
    if (pcm->sim) return pcmsim::Device::hw_set_channels(&params->sim, val);
    return alsa([&] { return snd_pcm_hw_params_set_channels(pcm->alsa, alsaHw(params), val); });
}

int pcm_hw_params_set_rate_near(pcm_t *pcm, pcm_hw_params_t *params, unsigned *val, int *dir) {
    if (pcm->sim) return pcmsim::Device::hw_set_rate_near(&params->sim, val, dir);
    // val and dir are in and out: ALSA writes back the nearest rate it accepted, and which side of
    // the request it lies on.
    return alsa([&] { return snd_pcm_hw_params_set_rate_near(pcm->alsa, alsaHw(params), val, dir); });
}

int pcm_hw_params_set_buffer_size_near(pcm_t *pcm, pcm_hw_params_t *params, snd_pcm_uframes_t *val) {
    if (pcm->sim) return pcmsim::Device::hw_set_buffer_near(&params->sim, val);
    return alsa([&] { return snd_pcm_hw_params_set_buffer_size_near(pcm->alsa, alsaHw(params), val); });
}

int pcm_hw_params_get_buffer_size(pcm_t *pcm, const pcm_hw_params_t *params, snd_pcm_uframes_t *val) {
    // The getters read only params, but pcm still decides which member of params holds the values.
    if (pcm->sim) return pcmsim::Device::hw_get_buffer(&params->sim, val);
    return alsa([&] { return snd_pcm_hw_params_get_buffer_size(alsaHw(params), val); });
}

int pcm_hw_params_set_period_size_near(pcm_t *pcm, pcm_hw_params_t *params, snd_pcm_uframes_t *val, int *dir) {
    if (pcm->sim) return pcmsim::Device::hw_set_period_near(&params->sim, val, dir);
    return alsa([&] { return snd_pcm_hw_params_set_period_size_near(pcm->alsa, alsaHw(params), val, dir); });
}

int pcm_hw_params_get_period_size(pcm_t *pcm, const pcm_hw_params_t *params, snd_pcm_uframes_t *val, int *dir) {
    if (pcm->sim) return pcmsim::Device::hw_get_period(&params->sim, val, dir);
    return alsa([&] { return snd_pcm_hw_params_get_period_size(alsaHw(params), val, dir); });
}

int pcm_hw_params(pcm_t *pcm, pcm_hw_params_t *params) {
    if (pcm->sim) return pcm->sim->hw_apply(&params->sim);
    return alsa([&] { return snd_pcm_hw_params(pcm->alsa, alsaHw(params)); });
}

int pcm_sw_params_current(pcm_t *pcm, pcm_sw_params_t *params) {
    if (pcm->sim) return pcm->sim->sw_current(&params->sim);
    // The software parameters get the same size check as the hardware ones.
    if (snd_pcm_sw_params_sizeof() > sizeof params->alsa) return -ENOMEM;
    return alsa([&] { return snd_pcm_sw_params_current(pcm->alsa, alsaSw(params)); });
}

int pcm_sw_params_get_boundary(pcm_t *pcm, const pcm_sw_params_t *params, snd_pcm_uframes_t *val) {
    if (pcm->sim) {
        *val = params->sim.boundary;
        return 0;
    }
    return alsa([&] { return snd_pcm_sw_params_get_boundary(alsaSw(params), val); });
}

int pcm_sw_params_set_start_threshold(pcm_t *pcm, pcm_sw_params_t *params, snd_pcm_uframes_t val) {
    if (pcm->sim) {
        params->sim.start_threshold = val;
        return 0;
    }
    return alsa([&] { return snd_pcm_sw_params_set_start_threshold(pcm->alsa, alsaSw(params), val); });
}

int pcm_sw_params_set_stop_threshold(pcm_t *pcm, pcm_sw_params_t *params, snd_pcm_uframes_t val) {
    if (pcm->sim) {
        params->sim.stop_threshold = val;
        return 0;
    }
    return alsa([&] { return snd_pcm_sw_params_set_stop_threshold(pcm->alsa, alsaSw(params), val); });
}

int pcm_sw_params_set_avail_min(pcm_t *pcm, pcm_sw_params_t *params, snd_pcm_uframes_t val) {
    if (pcm->sim) {
        params->sim.avail_min = val;
        return 0;
    }
    return alsa([&] { return snd_pcm_sw_params_set_avail_min(pcm->alsa, alsaSw(params), val); });
}

int pcm_sw_params(pcm_t *pcm, pcm_sw_params_t *params) {
    if (pcm->sim) return pcm->sim->sw_apply(&params->sim);
    return alsa([&] { return snd_pcm_sw_params(pcm->alsa, alsaSw(params)); });
}

int pcm_prepare(pcm_t *pcm) {
    // This and the calls below go to the simulated device, or through alsa() to the ALSA call of
    // the same name, passing results through unchanged.
    return pcm->sim ? pcm->sim->prepare() : alsa([&] { return snd_pcm_prepare(pcm->alsa); });
}

int pcm_start(pcm_t *pcm) {
    return pcm->sim ? pcm->sim->start() : alsa([&] { return snd_pcm_start(pcm->alsa); });
}

int pcm_drop(pcm_t *pcm) {
    return pcm->sim ? pcm->sim->drop() : alsa([&] { return snd_pcm_drop(pcm->alsa); });
}

int pcm_resume(pcm_t *pcm) {
    return pcm->sim ? pcm->sim->resume() : alsa([&] { return snd_pcm_resume(pcm->alsa); });
}

snd_pcm_state_t pcm_state(pcm_t *pcm) {
    return pcm->sim ? pcm->sim->state() : alsa([&] { return snd_pcm_state(pcm->alsa); });
}

int pcm_link(pcm_t *pcm1, pcm_t *pcm2) {
    // Only two handles of the same kind can be linked. A simulated handle paired with an ALSA one
    // gives -ENOSYS.
    if (pcm1->sim != nullptr && pcm2->sim != nullptr) return pcm1->sim->link(pcm2->sim);
    if (pcm1->alsa != nullptr && pcm2->alsa != nullptr) return alsa([&] { return snd_pcm_link(pcm1->alsa, pcm2->alsa); });
    return -ENOSYS;
}

int pcm_unlink(pcm_t *pcm) {
    return pcm->sim ? pcm->sim->unlink() : alsa([&] { return snd_pcm_unlink(pcm->alsa); });
}

snd_pcm_sframes_t pcm_readn(pcm_t *pcm, void **bufs, snd_pcm_uframes_t size) {
    // Returns the frames transferred or a negative error code, in ALSA's convention.
    return pcm->sim ? pcm->sim->readn(bufs, size) : alsa([&] { return snd_pcm_readn(pcm->alsa, bufs, size); });
}

snd_pcm_sframes_t pcm_writen(pcm_t *pcm, void **bufs, snd_pcm_uframes_t size) {
    return pcm->sim ? pcm->sim->writen(bufs, size) : alsa([&] { return snd_pcm_writen(pcm->alsa, bufs, size); });
}

snd_pcm_sframes_t pcm_avail_update(pcm_t *pcm) {
    return pcm->sim ? pcm->sim->avail_update() : alsa([&] { return snd_pcm_avail_update(pcm->alsa); });
}

int pcm_dump(pcm_t *pcm, FILE *out) {
    if (pcm->sim) return pcm->sim->dump(out);
    snd_output_t *output = nullptr;
    // A close flag of 0 leaves out open when the output object is closed, so the caller keeps its
    // stream.
    int err = snd_output_stdio_attach(&output, out, 0);
    if (err < 0) return err;
    err = snd_pcm_dump(pcm->alsa, output);
    snd_output_close(output);
    return err;
}

const char *pcm_strerror(int err) {
    // Errors from both kinds of device are described by snd_strerror, which also covers negative
    // errno values.
    return snd_strerror(err);
}

const char *pcm_format_name(snd_pcm_format_t format) {
    const char *name = snd_pcm_format_name(format);
    // snd_pcm_format_name can return null for a format it does not know. "Unknown" keeps callers
    // from printing a null pointer.
    return name != nullptr ? name : "Unknown";
}

int pcm_sim_stats_get(pcm_t *pcm, pcm_sim_stats *out) {
    // Only simulated handles keep statistics. An ALSA handle gives -EINVAL and leaves *out
    // untouched.
    if (pcm->sim == nullptr) return -EINVAL;
    pcm->sim->stats(out);
    return 0;
}

void pcm_sim_stats_print(FILE *out, const pcm_sim_stats &stats) {
    // Prints one labelled line per field. The lateness is printed as a signed value.
    std::fprintf(out,
                 "periods: %" PRIu64 "\n"
                 "late periods: %" PRIu64 "\n"
                 "underruns: %" PRIu64 "\n"
                 "overruns: %" PRIu64 "\n"
                 "largest lateness: %" PRId64 " us\n"
                 "mean period: %.1f us\n",
                 stats.periods, stats.late_periods, stats.underruns, stats.overruns, stats.largest_lateness_us,
                 stats.mean_period_us);
}
