// What pcm_t is: an ALSA device, or one of the simulated card's, whose record holds its handle
// (so that opening it again takes nothing from the heap).
#pragma once

#include <alsa/asoundlib.h>

namespace pcmsim {
class Device;
}

struct pcm_t {
    snd_pcm_t *alsa = nullptr;
    pcmsim::Device *sim = nullptr;
};
