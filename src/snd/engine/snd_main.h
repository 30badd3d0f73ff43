// Engine start-up, decks and teardown, beyond the supervisor's snd_init and snd_destroy (snd.h).
#pragma once

#include "orvsys/orvint.h"
#include "snd_context.h"

#include <cstddef>

// Real-time scheduling of the audio thread.
inline constexpr int SND_RT_PRIORITY = 45;

// Sets the kind flags of the seven decks of snd_main_context: A and B main decks, S1 to S4
// sample decks, the preview deck plain.
void snd_deck_type_init();
// The same for the decks of another engine record (tools and tests that run decks of their own).
void snd_deck_type_init(struct snd_main_context *context);

// Needs: the deck's kind flags set, deck->dctx not started. Builds the deck's buffer and the
// processing objects its kind needs and sets its transport defaults.
// Returns: 0, or -1 when an allocation or a constructor failed (nothing printed; whatever was
// made stays for snd_deck_destroy).
int snd_deck_init(struct snd_main_context *context, snd_deck *deck, u8 id, msgq *reply_queue);

// Frees what snd_deck_init made (any part of it; null objects are skipped). Memory placed in
// on-chip RAM is never handed to the allocator. Returns: 0.
int snd_deck_destroy(snd_deck *deck);

// Bytes of on-chip RAM the engine's hot buffers take from the placement base, and the offset
// of that base in the 128 KB mapping.
inline constexpr std::size_t SND_IRAM_SIZE = 0x20000;
inline constexpr std::size_t SND_IRAM_BASE_OFFSET = 0x11000;
inline constexpr std::size_t SND_IRAM_FRAME_STRIDE = 0xC00;

// Needs: the decks built (snd_init's steps up to the decoder threads); base at least
// SND_IRAM_SIZE - SND_IRAM_BASE_OFFSET bytes, 16-byte aligned, living as long as the engine.
// Moves the decks' period buffers, the keylocks' shared output area and the two output arrays
// to base, in that order, and prints the three placement lines. Only the first call acts.
void snd_iram_place(unsigned char *base);

// Returns: whether p lies in the placed on-chip area.
bool snd_iram_holds(const void *p);

// Maps the on-chip RAM and places the buffers there (only in a build for the unit's board;
// elsewhere nothing). Without the memory device the heap buffers stay, after one line.
void snd_iram_init();

// Debug dump of every deck's controller and decode flags.
void snd_playback_state();

// Profiling is compiled out: these do nothing.
enum snd_profile {
    PROFILE_MSGS,
    PROFILE_PROCESS,
    PROFILE_POSTPROCESS,
    PROFILE_TURNTABLE_A,
    PROFILE_TURNTABLE_B,
    PROFILE_CONTROLLER_A,
    PROFILE_CONTROLLER_B,
    PROFILE_RESAMPLER_A,
    PROFILE_RESAMPLER_B,
    PROFILE_GAIN_A,
    PROFILE_GAIN_B,
    PROFILE_EQUALIZER_A,
    PROFILE_EQUALIZER_B,
    PROFILE_EFFECT_A,
    PROFILE_EFFECT_B,
    PROFILE_DECODER_A,
    PROFILE_DECODER_B,
    PROFILE_MIXER,
    PROFILE_PROBE_OVERHEAD,
    PROFILE_IRQ,
    PROFILE_COUNT
};
static_assert(PROFILE_COUNT == 20);
inline void profile_print() {}
inline void snd_save_probes() {}

// The audio thread's entry (snd_realtime.cpp); arg is the engine record.
void *snd_realtime(void *arg);

// Failures that tools and tests can make happen on the next snd_init, as if memory ran out.
enum snd_fault {
    SND_FAULT_NONE = 0,
    SND_FAULT_DECK_ALLOC, // the main buffer of deck `deck`
    SND_FAULT_MIXER,      // the mixer
};
// Arms one fault for the next snd_init (SND_FAULT_NONE disarms); it fires once.
void snd_fault_arm(snd_fault fault, int deck);

// Whether the audio thread is still in its period loop (false before it starts and after it
// ended, by stop or by a failure).
bool snd_realtime_running();
// Whether the audio thread has ended (a failed start or recovery, or stop) since it last started.
bool snd_realtime_ended();
// Clears both before the audio thread is created.
void snd_realtime_arm();
