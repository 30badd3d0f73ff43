// The decks' status for other threads: once a period the audio thread copies a small record per
// deck under a lock it only tries (a reader holding it makes the deck skip a period), and
// mirrors the few single words that readers take without a lock.
#include "snd_msgs.h"
#include "snd_query.h"

#include "snd/effects/fx_control.h"
#include "snd/mixer/snd_mixer.h"
#include "snd_msgs_internal.h"
#include "snd/engine/snd_units.h"
#include "songanalysis/songanalysis.h"

#include <bit>
#include <cerrno>
#include <csignal>
#include <cstdio>

namespace {

// Speeds arrive as Q12.20 fixed point, so 1048576 reads as 1.0; target_speed is the product of the
// target and pitch factors, e.g. 1048576 and 1101005 give about 1.05.
constexpr float kSpeedScale = 1048576.0f;       // Q12.20
// pb_speed counts 48.16 frames per 256-frame period, so 256 x 65536 = 16777216 per period reads as
// normal speed 1.0.
constexpr float kPbSpeedScale = 16777216.0f;    // 48.16 per 256-frame period
// snd_get_busy calls a deck with a track busy once |pb_speed| exceeds this, 32768 of the 16777216
// that mean normal speed.
constexpr s64 kBusySpeed = 0x8000;              // 1/512 of normal speed
// Meters run 0..65535, so the clip value 0xFFFF reads as exactly 1.0.
constexpr float kMeterScale = 65535.0f;

// A quiet NaN is what beat_pos holds when no beat position can be computed.
float quietNaN() {
    return std::bit_cast<float>(u32{0x7FC00000});
}

// Fills the deck's locked record from the audio thread's state; the caller must hold
// api_info_lock, as snd_api_update_info does after a successful trylock.
void publish(snd_deck &deck) {
    snd_deck_api_info &a = deck.api_info;
    const snd_deck_info &info = deck.info;
    a.song_loaded = snd_decoder_is_song_loaded(&deck.dctx);
    a.track_id = deck.track_id;
    a.msecs_pos = info.msecs_pos;
    a.msecs_len = info.msecs_len;
    a.target_speed = (static_cast<float>(info.target_speed) / kSpeedScale) *
                     (static_cast<float>(info.pitch_speed) / kSpeedScale);
    a.actual_speed = static_cast<float>(info.pb_speed) / kPbSpeedScale;
    // Needs both a loaded song and real-time analysis; otherwise readers see NaN.
    a.beat_pos = a.song_loaded && deck.rt_analysis != nullptr
                     ? songanalysis_fracbeatFromPos(deck.rt_analysis, info.msecs_pos)
                     : quietNaN();
    a.bpm = deck.bpm;
    a.bpm_start = deck.start.bpm;
    a.bpm_type = deck.bpm_type;
    a.seek_active = info.seek_active;
    a.seek_pos = info.seek_pos;
    for (int t = 0; t < PB_TRIGGER_COUNT; ++t) {
        // Without a playback controller every trigger reads as the unset marker 0xFFFFFFFF, which
        // is passed through as is; set triggers are converted from samples to milliseconds.
        const u32 at = deck.pbc != nullptr ? pb_controller_trigger_get(deck.pbc, static_cast<pb_triggers>(t)) : 0xFFFFFFFFu;
        a.triggers[t] = at == 0xFFFFFFFFu ? at : snd_msecs_from_samples(at);
    }
    a.loop_state = deck.pbc != nullptr ? deck.pbc->loop_state : LOOP_OFF;
    a.loop_length_beats = info.loop_length_beats;
}

// Relaxed stores: each word is current on its own, but a reader taking several may see them from
// different periods. target_speed is copied from api_info, so on a period whose trylock failed it
// is the previous period's value.
void mirror(snd_deck &deck) {
    snd_deck_live &l = deck.live;
    l.track_id.store(deck.track_id, std::memory_order_relaxed);
    l.pb_speed.store(deck.info.pb_speed, std::memory_order_relaxed);
    l.target_speed.store(deck.api_info.target_speed, std::memory_order_relaxed);
    l.level_meter.store(deck.info.level_meter, std::memory_order_relaxed);
    l.level_meter_main.store(deck.info.level_meter_main, std::memory_order_relaxed);
    if (deck.fx != nullptr) l.fx_rate.store(fx_control_get_rate(deck.fx), std::memory_order_relaxed);
}

// The only bound check on a deck code for the snapshot and live getters; an out-of-range code
// yields null.
snd_deck *deckOf(DeckCode id) {
    return id < SND_DECK_COUNT ? &snd_main_context.deck[id] : nullptr;
}

// A copy of the deck's record taken under its lock; song_loaded false for a bad deck.
snd_deck_api_info snapshot(DeckCode id) {
    snd_deck *deck = deckOf(id);
    if (deck == nullptr) return snd_deck_api_info{};
    // Readers block here, and while they hold the lock the audio thread's trylock fails and that
    // deck's record is not refreshed.
    pthread_mutex_lock(&deck->api_info_lock);
    const snd_deck_api_info copy = deck->api_info;
    pthread_mutex_unlock(&deck->api_info_lock);
    return copy;
}

// While a seek is in flight the seek target, not the playing position, is reported.
u32 positionOf(const snd_deck_api_info &a) {
    return a.seek_active ? a.seek_pos : a.msecs_pos;
}

} // namespace

void snd_api_update_info(struct snd_main_context *ctx) {
    for (snd_deck &deck : ctx->deck) {
        // trylock, so the audio thread never waits on a reader.
        const int rc = pthread_mutex_trylock(&deck.api_info_lock);
        if (rc == 0) {
            publish(deck);
            pthread_mutex_unlock(&deck.api_info_lock);
        } else if (rc != EBUSY) {
            std::raise(SIGABRT); // an engine fault, not something a reader can cause
        }
        // A busy lock (a reader holds it) keeps last period's record.
        mirror(deck);
    }
    // The microphone meter and global snap are mirrored once per period, after all decks.
    ctx->microphone_level_live.store(ctx->microphone_level_meter, std::memory_order_relaxed);
    ctx->global_beat_snap_live.store(ctx->global_beat_snap, std::memory_order_relaxed);
}

// A deck without a song, or a bad code, gives an all-zero record.
void snd_get_deck_info(DeckCode deck, snd_deck_api_info *out) {
    if (out == nullptr) return;
    const snd_deck_api_info a = snapshot(deck);
    *out = a.song_loaded ? a : snd_deck_api_info{};
}

// Returns -2 and writes neither output for a bad deck or no song.
int snd_get_song_position(DeckCode deck, s32 *position, s32 *length) {
    const snd_deck_api_info a = snapshot(deck);
    if (!a.song_loaded) return -2;
    if (position != nullptr) *position = static_cast<s32>(positionOf(a));
    if (length != nullptr) *length = static_cast<s32>(a.msecs_len);
    return 0;
}

int snd_get_song_remaining(DeckCode deck, s32 *remaining) {
    if (remaining == nullptr) return 0;
    const snd_deck_api_info a = snapshot(deck);
    if (!a.song_loaded) return -2;
    // A position past the length, e.g. a seek beyond the end, gives 0 rather than a negative
    // count.
    const u32 pos = positionOf(a);
    *remaining = a.msecs_len > pos ? static_cast<s32>(a.msecs_len - pos) : 0;
    return 0;
}

// state is written even without a song (as LOOP_OFF), but start, end and length are then left
// untouched; otherwise they default to -1, -1 and 0.
pb_loop_state snd_get_loop(DeckCode deck, pb_loop_state *state, s32 *start, s32 *end, float *length) {
    const snd_deck_api_info a = snapshot(deck);
    const pb_loop_state s = a.song_loaded ? a.loop_state : LOOP_OFF;
    if (state != nullptr) *state = s;
    if (!a.song_loaded) return s;
    s32 st = -1;
    s32 en = -1;
    float len = 0.0f;
    // Only the start exists while the end is awaited.
    if (s == LOOP_GOT_START_NEED_END) {
        st = static_cast<s32>(a.triggers[PB_LOOP_START]);
    } else if (s == LOOP_DISENGAGED || s == LOOP_ENGAGED) {
        st = static_cast<s32>(a.triggers[PB_LOOP_START]);
        en = static_cast<s32>(a.triggers[PB_LOOP_END]);
        len = a.loop_length_beats;
    }
    if (start != nullptr) *start = st;
    if (end != nullptr) *end = en;
    if (length != nullptr) *length = len;
    return s;
}

pb_loop_state snd_get_loop_state(DeckCode deck) {
    const snd_deck_api_info a = snapshot(deck);
    return a.song_loaded ? a.loop_state : LOOP_OFF;
}

u32 snd_get_trigger_position(DeckCode deck, pb_triggers slot) {
    // Out-of-range slots read as unset.
    if (slot < 0 || slot >= PB_TRIGGER_COUNT) return 0xFFFFFFFFu;
    const snd_deck_api_info a = snapshot(deck);
    return a.song_loaded ? a.triggers[slot] : 0xFFFFFFFFu;
}

float snd_get_start_bpm(DeckCode deck) {
    const snd_deck_api_info a = snapshot(deck);
    return a.song_loaded ? a.bpm_start : 0.0f;
}

int snd_get_busy() {
    for (const snd_deck &deck : snd_main_context.deck) {
        const s64 s = deck.live.pb_speed.load(std::memory_order_relaxed);
        if (deck.live.track_id.load(std::memory_order_relaxed) != 0 && (s < 0 ? -s : s) > kBusySpeed) return 1;
    }
    return 0;
}

float snd_get_speed(DeckCode deck) {
    const snd_deck *d = deckOf(deck);
    return d != nullptr ? d->live.target_speed.load(std::memory_order_relaxed) : 0.0f;
}

// Dropping the 15 fractional bits gives -512..512; e.g. -1048576 >> 15 = -32.
s32 snd_get_xfade_position() {
    const snd_mixer *mx = snd_main_context.mixer;
    return mx != nullptr ? mx->currentXfadePosition.load(std::memory_order_relaxed) >> 15 : 0;
}

bool snd_get_global_snap_state() {
    return snd_main_context.global_beat_snap_live.load(std::memory_order_relaxed);
}

void snd_get_vu_meter(DeckCode index, float *out) {
    if (out == nullptr) return;
    u16 level = 0;
    // Codes up to DECK_B read a deck's own meter, codes above it up to 3 read level_meter_main of
    // deck code - 2; any other code reads 0.
    if (index <= DECK_B) {
        level = snd_main_context.deck[index].live.level_meter.load(std::memory_order_relaxed);
    } else if (index <= 3) {
        level = snd_main_context.deck[index - 2].live.level_meter_main.load(std::memory_order_relaxed);
    }
    *out = static_cast<float>(level) / kMeterScale;
}

void snd_get_mic_vu_meter(float *out) {
    if (out == nullptr) return;
    *out = static_cast<float>(snd_main_context.microphone_level_live.load(std::memory_order_relaxed)) / kMeterScale;
}

u16 snd_get_fx_rate(DeckCode deck) {
    const snd_deck *d = deckOf(deck);
    // 16 is returned when the deck code is out of range.
    return d != nullptr ? d->live.fx_rate.load(std::memory_order_relaxed) : 16;
}

void snd_get_fx_state(DeckCode deck, snd_fx_type *effect, bool *enabled, bool *snapped, u8 *mix, u8 *param1,
                      u8 *param2) {
    const snd_deck *d = deckOf(deck);
    const fx_control *fx = d != nullptr ? d->fx : nullptr;
    if (effect != nullptr) {
        // The effect type is the selected block's index in the blocks array; no selection reports
        // FX_FILTER.
        const fx_block *sel = fx != nullptr ? fx->selected_block.load(std::memory_order_relaxed) : nullptr;
        *effect = sel != nullptr ? static_cast<snd_fx_type>(sel - fx->blocks) : FX_FILTER;
    }
    if (enabled != nullptr) *enabled = fx != nullptr && fx->enabled.load(std::memory_order_relaxed);
    if (snapped != nullptr) {
        *snapped = false;
        std::printf("%s: snap not implemented\n", "snd_get_fx_state");
    }
    if (mix != nullptr) *mix = fx_control_get_midi(fx, SFX_MIDI_MIX);
    if (param1 != nullptr) *param1 = fx_control_get_midi(fx, SFX_MIDI_PARAM1);
    if (param2 != nullptr) *param2 = fx_control_get_midi(fx, SFX_MIDI_PARAM2);
}

bool snd_is_song_loaded(DeckCode deck) {
    const snd_deck *d = deckOf(deck);
    // Both a nonzero track id and the decoder's loaded state are needed.
    return d != nullptr && d->live.track_id.load(std::memory_order_relaxed) != 0 &&
           snd_decoder_is_song_loaded(&d->dctx);
}

u32 snd_frame_size() {
    return SND_PERIOD_FRAMES;
}

// Seconds are rounded half up with the carry passed on; e.g. 3599500 ms gives 59 min 59.5 s, which
// rounds to 60 s and carries into 1 h 0 min 0 s.
void snd_millisecs_to_hourminsecs(u32 ms, u32 *hours, u32 *minutes, u32 *seconds) {
    u32 h = 0;
    if (ms >= 3600000u) {
        h = ms / 3600000u;
        ms %= 3600000u;
    }
    u32 m = ms / 60000u;
    const u32 within = ms % 60000u;
    u32 s = within / 1000u;
    if (within % 1000u >= 500u) {
        if (++s == 60u) {
            s = 0;
            if (++m == 60u) {
                m = 0;
                ++h;
            }
        }
    }
    if (hours != nullptr) *hours = h;
    if (minutes != nullptr) *minutes = m;
    if (seconds != nullptr) *seconds = s;
}
