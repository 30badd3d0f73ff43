// The front panel's note and controller messages: a channel 0 to 6 addresses a deck, a higher
// one the mixer.
#include "snd_msgs_internal.h"

#include "snd/effects/fx_control.h"
#include "snd/equalizer/snd_equalizer.h"
#include "snd/gain/gain_control.h"
#include "snd/mixer/snd_mixer.h"
#include "snd/engine/snd_rtlog.h"
#include "sys/msg/msg.h"
#include "sys/proc/verbose.h"
#include "turntable/turntable.h"

namespace {

// Added to the deck's nudge_amount while a nudge key is held, positive for up and negative for
// down; releasing the key sets the amount back to 0.
constexpr frac_t kNudge = 20971; // 2 % of normal speed
// Full gain on the fader paths: squareLaw divides by it, so kUnity squares to itself and 0 stays
// 0.
constexpr s32 kUnity = 16384;    // Q14
// Passed to snd_mixer_setXfadePosition as the length of each front-panel fader move, in samples;
// autoXfade passes a sample count in the same place.
constexpr s32 kXfadeMoveSamples = 256;

// The product is formed in 64 bits before the divide. Example: 8224, the level at controller value
// 128, gives 8224 * 8224 / 16384 = 4128, about a quarter of full gain.
s32 squareLaw(s32 g) {
    return static_cast<s32>(s64{g} * g / kUnity);
}

// Turns a float speed factor into the frac scale that the slider scalers take as their bounds.
frac_t speedLimit(float factor) {
    return turntable_to_frac(static_cast<double>(factor));
}

// on is true for a note-on and false for a note-off. Seek, scratch and nudge follow both, so a
// held key acts until it is released. Reverse, effect select and monitor act only on press.
// velocity carries the note's value.
void deckNote(struct snd_main_context *ctx, snd_deck &deck, bool on, u8 key, u8 velocity, u8 channel) {
    snd_deck_info &info = deck.info;
    switch (key) {
    case kSync:
        // velocity becomes the sync mode in snd_msgs_sync: 0 turns continuous sync on, and 2 skips
        // the beat alignment.
        if (deck.resampler_deck) snd_msgs_sync(ctx, &deck, velocity);
        break;
    case kSeekReq:
        if (deck.tt_deck) {
            // fast_seek and finger_down follow the key, so releasing it ends the seek. Seeking
            // uses a wider finger radius (0.15) than scratching (0.06).
            info.fast_seek = on;
            info.finger_down = on;
            info.finger_radius = turntable_to_frac(0.15);
        }
        // Any press or release of seek or scratch cancels continuous sync on this deck and, for a
        // main deck, on the other one too.
        snd_clear_continuous_sync(ctx, &deck);
        break;
    case kScratchReq:
        if (deck.tt_deck) {
            info.finger_down = on;
            info.finger_radius = turntable_to_frac(0.06);
        }
        snd_clear_continuous_sync(ctx, &deck);
        break;
    case kReverseReq:
        // A press negates the target speed, so two presses restore the original direction.
        if (on) info.target_speed = -info.target_speed;
        break;
    case kNudgeUpReq:
    case kNudgeDownReq:
        if (!deck.resampler_deck) break;
        // Releasing either nudge key sets the amount to 0, even while the other key is still held.
        info.nudge_amount = on ? (key == kNudgeUpReq ? kNudge : -kNudge) : 0;
        snd_clear_continuous_sync(ctx, &deck);
        break;
    case kManualLoopSetInCmd:
    case kManualLoopSetOutCmd:
    case kAutoLoopCreateCmd:
    case kLoopClearCmd:
    case kLoopMultiplyCmd:
    case kLoopDivideCmd:
        // Loop keys pass through with their velocity, and note-offs are included.
        snd_msgs_loop_note(ctx, &deck, key, velocity);
        break;
    case kFxSelectCmd:
        if (deck.fx_deck && deck.fx != nullptr && on) {
            // velocity is cast straight to the effect type. The confirmation is sent only on
            // press.
            fx_control_select_active(deck.fx, static_cast<snd_fx_type>(velocity));
            snd_reply(ctx, mFxSelectConfirm, deck.id);
        }
        break;
    case kFxEnableCmd:
        if (deck.fx_deck && deck.fx != nullptr) {
            // A note-off, or a note-on with velocity 0, disables the effect; a confirmation is
            // sent either way.
            fx_control_enable_active(deck.fx, on && velocity != 0);
            snd_reply(ctx, mFxEnableConfirm, deck.id);
        }
        break;
    case kMonitorReq:
        // The deck's own channel, 0 or 1, is the monitor index, and velocity decides whether that
        // monitor is on.
        if (on && channel <= 1) snd_mixer_selectMonitor(ctx->mixer, channel, velocity != 0);
        break;
    default:
        break;
    }
}

// cc is the controller number and v its absolute value; snd_msgs_apply_midi passes 0 for a
// relative controller.
void deckController(struct snd_main_context *ctx, snd_deck &deck, u8 cc, u8 v) {
    snd_deck_info &info = deck.info;
    switch (cc) {
    case ccGainAbsReq:
        if (deck.gain_deck && deck.gain_control != nullptr) gain_control_setGain(deck.gain_control, v);
        break;
    case ccLevelFadeReq:
        // Every deck other than DECK_A drives fader B. v is first scaled to 0..kUnity (255 gives
        // 16384, 128 gives 8224) and then squared.
        snd_mixer_setGain(ctx->mixer, deck.id == DECK_A ? SND_MIXER_GAIN_USR_FADER_A : SND_MIXER_GAIN_USR_FADER_B,
                          squareLaw(midi_scale_abs(v, 0, kUnity)));
        break;
    case ccSpeedAbsReq:
        if (!deck.resampler_deck) break;
        // The raw value is kept alongside the scaled speed.
        info.slider_abs_amount = v;
        // A minimum speed of 0 (the widest range) uses the lopsided scale. Any other range uses
        // the dimple scale, where value 128 gives exactly normal speed.
        info.slider_amount = info.min_speed == 0.0f
                                 ? midi_scale_abs_nonsymetric(v, 0, speedLimit(info.max_speed))
                                 : midi_scale_abs_dimple(v, speedLimit(info.min_speed), speedLimit(info.max_speed));
        break;
    case ccEqLowReq:
    case ccEqMidReq:
    case ccEqHighReq:
        if (deck.eq_deck && deck.eq != nullptr) {
            const s32 band = cc == ccEqLowReq ? SND_EQ_BAND_LOW : cc == ccEqMidReq ? SND_EQ_BAND_MID : SND_EQ_BAND_HIGH;
            snd_equalizer_setParam(deck.eq, band, v);
        }
        break;
    case ccEqResetReq:
        if (deck.eq_deck && deck.eq != nullptr) snd_equalizer_reset(deck.eq);
        break;
    case ccFxSetMixCmd:
    case ccFxSetP1Cmd:
    case ccFxSetP2Cmd:
        if (deck.fx_deck && deck.fx != nullptr) {
            const snd_fx_midi which = cc == ccFxSetMixCmd ? SFX_MIDI_MIX : cc == ccFxSetP1Cmd ? SFX_MIDI_PARAM1 : SFX_MIDI_PARAM2;
            fx_control_set_midi(deck.fx, which, v);
        }
        break;
    default:
        // Only deck controllers are logged when unknown; unknown mixer controllers are ignored
        // without a log.
        snd_rtlog("I don't recognize this MIDI\n");
        break;
    }
}

// Prints the current crossfade gains as fractions of 32768 and the two fader target gains as
// fractions of 16384.
void printXfade(const struct snd_main_context *ctx, s32 target) {
    const snd_mixer *mx = ctx->mixer;
    if (mx == nullptr) return;
    snd_rtlog("Xfade[%i] = (%f %f), L1 = %f, L2 = %f\n", target, mx->currentXfadeGain[0] / 32768.0,
              mx->currentXfadeGain[1] / 32768.0, mx->gains[SND_MIXER_GAIN_USR_FADER_A].targetGain / 16384.0,
              mx->gains[SND_MIXER_GAIN_USR_FADER_B].targetGain / 16384.0);
}

void mixerController(struct snd_main_context *ctx, u8 cc, u8 v) {
    switch (cc) {
    case ccXfadeReq: {
        // snd_xfade_from_cc maps 0 to -512, 128 to 2 and 255 to 512.
        const s32 target = snd_xfade_from_cc(v);
        snd_mixer_setXfadePosition(ctx->mixer, target, kXfadeMoveSamples);
        if (verbose.load(std::memory_order_relaxed)) printXfade(ctx, target);
        break;
    }
    case ccHPMixReq:
        // The headphone mix and headphone volume are linear in v; only the sample fader below is
        // squared.
        snd_mixer_setGain(ctx->mixer, SND_MIXER_GAIN_HP_MIX, snd_gain_from_cc(v));
        break;
    case ccSampleFadeReq:
        snd_mixer_setGain(ctx->mixer, SND_MIXER_GAIN_SAMPLE, squareLaw(snd_gain_from_cc(v)));
        break;
    case ccHPVolReq:
        snd_mixer_setGain(ctx->mixer, SND_MIXER_GAIN_HP_VOL, snd_gain_from_cc(v));
        break;
    default:
        break;
    }
}

} // namespace

// Controller messages go to the deck named by the channel, or to the mixer for any higher channel.
// Notes go only to decks. A deck whose pbc is null ignores both.
void snd_msgs_apply_midi(struct snd_main_context *ctx, const msg &m) {
    const u8 channel = msg_get_channel(&m);
    const u8 key = m.head.note.key;
    const u16 kind = msg_get_name(&m);
    if (kind == mCC) {
        // A relative controller arrives as value 0.
        const u8 v = msg_is_cc_abs(&m) ? msg_get_cc_abs(&m) : 0;
        if (channel < SND_DECK_COUNT) {
            if (ctx->deck[channel].pbc != nullptr) deckController(ctx, ctx->deck[channel], key, v);
        } else {
            mixerController(ctx, key, v);
        }
        return;
    }
    // A note on a mixer channel is dropped, as is any kind of message other than CC, note-on or
    // note-off.
    if ((kind != mNoteOn && kind != mNoteOff) || channel >= SND_DECK_COUNT) return;
    snd_deck &deck = ctx->deck[channel];
    if (deck.pbc == nullptr) return;
    deckNote(ctx, deck, kind == mNoteOn, key, m.head.note.value, channel);
}
