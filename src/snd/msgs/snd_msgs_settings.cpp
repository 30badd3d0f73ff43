// The settings the engine asks for at start and takes from the settings store's confirm
// messages: crossfader curve, headphone split and boosts, pitch range, keylock, platter times,
// sync behaviour and beat snap.
#include "snd_msgs_internal.h"

#include "snd/keylock/snd_keylock.h"
#include "snd/mixer/snd_mixer.h"
#include "snd/engine/snd_rtlog.h"
#include "sys/msg/msg.h"
#include "sys/proc/verbose.h"
#include "turntable/turntable.h"

namespace {

// Slider speed bounds as factors of normal speed.
struct PitchRange {
    float min_speed;
    float max_speed;
};
// By setting value; the widest range has no lower limit (the slider goes down to a stop).
constexpr PitchRange kPitchRanges[] = {
    {0.95f, 1.05f}, {0.92f, 1.08f}, {0.90f, 1.10f}, {0.85f, 1.15f}, {0.75f, 1.25f}, {0.0f, 1.25f},
};

// Ties a setting message to a turntable parameter and to its time in seconds for each setting
// value.
struct PlatterTimes {
    u16 name;
    turntable_param param;
    double seconds[3]; // values 0 to 2; value 3 is 0
};
constexpr PlatterTimes kPlatter[] = {
    {mSettingConfirmPlatterStrtSpd, TT_PARAM_STARTUP_TIME, {4.5, 2.5, 0.5}},
    {mSettingConfirmPlatterBrkSpd, TT_PARAM_RAMP_TIME, {4.5, 2.5, 0.5}},
    {mSettingConfirmPlatterRlsSpd, TT_PARAM_RELEASE_TIME, {1.0, 0.666, 0.25}},
};

// Pitch range, platter times and the sync setting apply to these two decks only.
constexpr DeckCode kMainDecks[] = {DECK_A, DECK_B};

// A value past the table is ignored. Value 5 sets a minimum of 0, which switches deckController to
// the lopsided slider scale.
void pitchRange(struct snd_main_context *ctx, u32 value) {
    if (value >= std::size(kPitchRanges)) return;
    for (DeckCode d : kMainDecks) {
        ctx->deck[d].info.min_speed = kPitchRanges[value].min_speed;
        ctx->deck[d].info.max_speed = kPitchRanges[value].max_speed;
    }
}

// Values 0 to 2 look up seconds, 3 sets 0, and any higher value is ignored. Example: release value
// 1 gives 0.666 s. Decks without a turntable are skipped.
void platter(struct snd_main_context *ctx, const PlatterTimes &p, u32 value) {
    if (value > 3) return;
    const frac_t v = value == 3 ? 0 : turntable_to_frac(p.seconds[value]);
    for (DeckCode d : kMainDecks) {
        if (ctx->deck[d].tt != nullptr) turntable_set_parameter(ctx->deck[d].tt, p.param, v);
    }
}

void keylockSetting(snd_deck &deck, u32 value) {
    // Only value 1 disables keylock; 0 and every other value enable it.
    const bool enable = value != 1;
    if (deck.keylock != nullptr) snd_keylock_enable(deck.keylock, enable);
    if (verbose.load(std::memory_order_relaxed)) snd_rtlog(enable ? "Keylock ENABLED\n" : "Keylock Disabled\n");
}

} // namespace

// Returns whether m was a setting message. Platter names are matched through kPlatter in the
// default branch.
bool snd_msgs_apply_setting(struct snd_main_context *ctx, const msg &m) {
    const u32 value = m.sysex.body.setting.value;
    const u16 name = msg_get_name(&m);
    switch (name) {
    case mSettingConfirmXFadeCurve:
        snd_mixer_changeXfadeCurve(ctx->mixer, static_cast<s32>(value));
        return true;
    case mSettingConfirmHeadPhoneSplit:
        // Headphone split is on when the value is 0.
        snd_mixer_setHPSplit(ctx->mixer, value == 0);
        return true;
    case mSettingConfirmMicBoost:
        snd_mixer_setMicBoost(ctx->mixer, value != 0);
        return true;
    case mSettingConfirmHPBoost:
        snd_mixer_setHPBoost(ctx->mixer, value != 0);
        return true;
    case mSettingConfirmPitchSlider:
        pitchRange(ctx, value);
        return true;
    case mSettingConfirmKeylockA:
        keylockSetting(ctx->deck[DECK_A], value);
        return true;
    case mSettingConfirmKeylockB:
        keylockSetting(ctx->deck[DECK_B], value);
        return true;
    case mSettingConfirmSYNC:
        // A nonzero value ends continuous sync on both main decks; 0 leaves it as it is.
        if (value != 0) {
            for (DeckCode d : kMainDecks) ctx->deck[d].info.continuous_sync = false;
        }
        return true;
    case mSettingConfirmUserSnap:
        ctx->global_beat_snap = value != 0;
        return true;
    default:
        for (const PlatterTimes &p : kPlatter) {
            if (p.name == name) {
                platter(ctx, p, value);
                return true;
            }
        }
        return false;
    }
}
