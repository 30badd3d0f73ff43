// A song's length as a deck plays it, from the decoder front end's figures. The deck's decoder
// thread reports this length to the engine, and the library stores the same figure as the
// song's play time: every screen then rounds one number, and the list, the information screen
// and the status bar cannot show the same song a second apart.
#pragma once

#include "codecs/decoder/decoder.h"
#include "snd/playback/pb_control.h"
#include "snd/engine/snd_units.h"

// Needs: dec open. Returns: the song's length in frames at 44100 Hz: the exact length where the
// reader knows it, else its estimate, converted in double precision and truncated; 0xFFFFFFFF
// above 32 bits; 0 when the file's rate is not known (no division by zero).
inline u32 snd_decoder_song_length(const decoder_struct *dec) {
    if (dec->sampleRate <= 0) return 0;
    const u64 frames = dec->durationInSamplesExact != 0 ? dec->durationInSamplesExact : dec->durationInSamples;
    const double len = static_cast<double>(frames) * dec->outputSampleRate / dec->sampleRate;
    return len >= 4294967296.0 ? 0xFFFFFFFFu : static_cast<u32>(len);
}

// Needs: dec open with output rate 44100. Returns: the length a deck's status shows for it, in
// ms: snd_decoder_song_length cut to the longest song a deck holds, in ms truncated.
inline u32 snd_song_length_ms(const decoder_struct *dec) {
    const u32 frames = snd_decoder_song_length(dec);
    return snd_msecs_from_samples(frames > PB_MAX_SONG_LEN ? PB_MAX_SONG_LEN : frames);
}
