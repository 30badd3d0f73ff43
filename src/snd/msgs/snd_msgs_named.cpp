// The engine's named commands: loads and unloads (handed on to the decoder threads), transport,
// speed and slip, gain, tempo edits, triggers and loops, automatic crossfades, the video's
// claim on the sound devices, and the end of the engine.
#include "snd_msgs_internal.h"

#include "snd/gain/gain_control.h"
#include "snd/mixer/snd_mixer.h"
#include "orvsys/orvfixed.h"
#include "snd/engine/snd_output.h"
#include "snd/engine/snd_rtlog.h"
#include "snd/engine/snd_units.h"
#include "songanalysis/songanalysis.h"
#include "sys/msg/msg.h"
#include "sys/proc/verbose.h"
#include "turntable/turntable.h"

#include <cstring>

namespace {

// The far end of the crossfader, matching the ends of snd_xfade_from_cc. An automatic fade from
// DECK_A heads to +512, and one from any other deck heads to -512.
constexpr s32 kXfadeFarSide = 512;

// Copies the first three 32-bit words of the body with memcpy, so the read does not depend on
// which body member was written. i must be 0, 1 or 2.
u32 bodyWord(const msg &m, int i) {
    u32 w[3];
    std::memcpy(w, m.sysex.body.data, sizeof w);
    return w[i];
}

// Fills the body.track pair of the reply that snd_reply hands back.
void replyTrack(struct snd_main_context *ctx, u16 name, const snd_deck &deck, u32 a, u32 b) {
    snd_reply(ctx, name, deck.id).sysex.body.track = {a, b};
}

// Resets the controller to position 0, duration 0, with jumps allowed and full seek, before the
// decoder has loaded anything.
void newSongReset(snd_deck &deck) {
    pb_controller_event_new_song(deck.pbc, 0, 0, true, SEEK_FULL);
}

// Runs once the decoder reports a load. It takes the decoder's slot, starts the controller from
// the deck's stored start values, records the track ids from the message and confirms with them.
// ReplayGain is set to zeros when there is no slot.
void loadSongOk(struct snd_main_context *ctx, snd_deck &deck, const msg &m) {
    const snd_decoder_slot *slot = snd_decoder_take(&deck);
    pb_controller_event_new_song(deck.pbc, deck.start.pos, deck.start.duration, deck.start.allow_jumps,
                                 deck.start.seek_mode);
    deck.track_id = m.sysex.body.track.track_id;
    deck.rbox_id = m.sysex.body.track.rbox_id;
    if (deck.gain_deck && deck.gain_control != nullptr) {
        if (slot != nullptr) {
            gain_control_set_ReplayGain(deck.gain_control, slot->radio_gain, slot->ref_gain, slot->peak_amp);
        } else {
            gain_control_set_ReplayGain(deck.gain_control, 0, 0, 0);
        }
    }
    // Set to 10 here; unloadSongOk sets it to -1.
    deck.info.play_countdown = 10;
    replyTrack(ctx, mLoadConfirm, deck, deck.track_id, deck.rbox_id);
}

// Stops the deck at once and tells the controller. It drops a held fast seek, which would
// otherwise stay on after the unload, and releases the decoder. It then echoes the command as the
// reply, which route() hands to the outbox of the deck named in its id.
void unloadCmd(struct snd_main_context *ctx, snd_deck &deck, const msg &m) {
    snd_deck_stop_instant(&deck);
    pb_controller_event_stop_song(deck.pbc);
    if (deck.info.fast_seek) {
        deck.info.fast_seek = false;
        deck.info.finger_down = false;
    }
    snd_decoder_let_go(&deck);
    snd_reply_copy(ctx, m);
}

void unloadSongOk(struct snd_main_context *ctx, snd_deck &deck, const msg &m) {
    // The last store is a release, so a thread that sees decode_complete cleared also sees the two
    // flags before it cleared.
    deck.dctx.decode_error.store(false, std::memory_order_relaxed);
    deck.dctx.decode_pending.store(false, std::memory_order_relaxed);
    deck.dctx.decode_complete.store(false, std::memory_order_release);
    deck.info.play_countdown = -1;
    // The track id is reported and then set to 0, so snd_deck_song_loaded is false from here on.
    const u32 old = deck.track_id;
    deck.track_id = 0;
    // The unload message's second word is echoed in the confirmation.
    replyTrack(ctx, mUnloadConfirm, deck, old, bodyWord(m, 1));
}

void playCmd(struct snd_main_context *ctx, snd_deck &deck, const msg &m) {
    // With no song loaded (track id 0, or the decoder not holding one), play is ignored and no
    // confirmation is sent.
    if (!snd_deck_song_loaded(&deck)) return;
    // The frame it plays on from, and below the one a pause stops at: the deck's own account of
    // where a pause took effect and where the play went on.
    snd_rtlog("SND: Deck %u: play OK at frame %u\n", unsigned{deck.id}, pb_controller_get_position(deck.pbc));
    // A turntable deck spins up through the turntable. Any other deck takes normal record speed at
    // once.
    if (deck.tt_deck && deck.tt != nullptr) {
        turntable_event_start_fast(deck.tt);
    } else {
        deck.info.record_speed = FRAC_ONE;
    }
    replyTrack(ctx, mPlayConfirm, deck, deck.track_id, bodyWord(m, 1));
}

// Pause always sends a confirmation, even with no song loaded; only the log needs a loaded song.
void pauseCmd(struct snd_main_context *ctx, snd_deck &deck) {
    if (snd_deck_song_loaded(&deck))
        snd_rtlog("SND: Deck %u: pause at frame %u\n", unsigned{deck.id}, pb_controller_get_position(deck.pbc));
    if (deck.tt_deck && deck.tt != nullptr) {
        turntable_event_stop_fast(deck.tt);
    } else {
        deck.info.record_speed = 0;
    }
    replyTrack(ctx, mPauseConfirm, deck, deck.track_id, 0);
}

// Any word above SEEK_FULL falls back to SEEK_FULL.
pb_seek_mode seekMode(u32 word) {
    return word <= SEEK_FULL ? static_cast<pb_seek_mode>(word) : SEEK_FULL;
}

void decodeError(struct snd_main_context *ctx, snd_deck &deck, const msg &m) {
    const int err = m.sysex.body.err;
    if (err == -1) return; // the end of the file: the controller knows the length by now
    snd_rtlog("SND: Deck %u: decoder error %i\n", unsigned{deck.id}, err);
    snd_deck_stop_instant(&deck);
    pb_controller_event_stop_song(deck.pbc);
    msg &r = snd_reply(ctx, mPlayError, deck.id);
    r.sysex.body.track_err = {err, deck.track_id};
}

// percent is in hundredths of a percent (see snd_speed_from_percent). When the other main deck is
// continuously synced, this deck's pitch_speed is brought up to date first, so the check-in for
// the other deck sees the new slider. That deck's slider takes the result unless the result is 0.
void speedAbs(struct snd_main_context *ctx, snd_deck &deck, const msg &m) {
    if (!deck.resampler_deck) return;
    const int percent = m.sysex.body.speed_data.percent;
    deck.info.slider_abs_amount = percent;
    deck.info.slider_amount = snd_speed_from_percent(percent);
    if (deck.id == DECK_A || deck.id == DECK_B) {
        snd_deck &other = snd_other_main_deck(ctx, &deck);
        if (other.info.continuous_sync) {
            // The sum of bend, nudge and slider, saturated to 32 bits.
            deck.info.pitch_speed = orv::sat32(s64{deck.info.bend_amount} + deck.info.nudge_amount + deck.info.slider_amount);
            bool jump = true;
            const frac_t s = snd_sync_check_in(ctx, static_cast<DeckCode>(other.id), false, &jump);
            if (s != 0) other.info.slider_amount = s;
        }
    }
    // Moving the slider by hand always ends this deck's own continuous sync.
    deck.info.continuous_sync = false;
}

// Engaging slip starts a virtual position at the current one, shifted by 16 bits, and a slip speed
// from target speed times slider. A jump that comes with the engage also moves the slider and asks
// for a sync confirmation, which deckConfirmations sends later.
void slip(snd_deck &deck, const msg &m) {
    const auto &sd = m.sysex.body.speed_data;
    snd_deck_info &info = deck.info;
    if (sd.engage_flag) {
        info.slipping = 1;
        info.slip_vpos = u64{info.pos} * 65536u;
        const s64 speed = (s64{info.target_speed} * info.slider_amount) >> 20;
        // The product is shifted down 20 bits, multiplied by 16, and only its low 32 bits are
        // kept.
        info.slip_amount = snd_lo32(speed * 16);
        if (sd.jump_flag) {
            info.slider_abs_amount = sd.percent;
            info.slider_amount = snd_speed_from_percent(sd.percent);
            info.need_sync_confirm = true;
        }
    } else if (sd.jump_flag) {
        // A jump without an engage only stores the percent with mode 2; the slider is not touched
        // here.
        info.slipping = 2;
        info.slip_slider_abs = sd.percent;
    } else {
        info.slipping = 0;
    }
}

// Needs an open analysis and a set cue. The cue is converted from samples to milliseconds, the
// beats are aligned to it, and on success the milliseconds are sent back as trigger 0.
void beatAlignCue(struct snd_main_context *ctx, snd_deck &deck) {
    songanalysis_struct *sa = deck.rt_analysis;
    if (sa == nullptr || sa->isOpened == 0) return;
    const u32 cue = pb_controller_trigger_get(deck.pbc, PB_TRIGGER_CUE);
    if (cue == 0xFFFFFFFFu) return; // no cue to align to
    const u32 ms = snd_msecs_from_samples(cue);
    const songanalysis_error err = songanalysis_alignBeats(sa, ms);
    if (err == SONGANALYSIS_ERROR_NOERROR) {
        msg &r = snd_reply(ctx, mBeatAlign, deck.id);
        r.sysex.body.trigger.tnum = 0;
        r.sysex.body.trigger.action_after_jump = 0;
        r.sysex.body.trigger.pos = ms;
    } else if (verbose.load(std::memory_order_relaxed)) {
        snd_rtlog("SND: Beat align error: %d\n", static_cast<int>(err));
    }
}

// Starts a crossfade away from this deck that lasts as long as its song has left to play.
void autoXfade(struct snd_main_context *ctx, snd_deck &deck) {
    // The audio thread writes the snapshot itself, so it reads it without the lock.
    const snd_deck_api_info &a = deck.api_info;
    if (!a.song_loaded) return;
    const u32 pos = a.seek_active ? a.seek_pos : a.msecs_pos;
    // Example: length 200000 ms at position 170000 gives 30000 ms; a position past the end gives
    // 0.
    const u32 left = a.msecs_len > pos ? a.msecs_len - pos : 0;
    const s32 target = deck.id == DECK_A ? kXfadeFarSide : -kXfadeFarSide;
    // The mask keeps the sample count non-negative as an s32.
    snd_mixer_setXfadePosition(ctx->mixer, target, static_cast<s32>(snd_samples_from_msecs(left) & 0x7FFFFFFF));
}

// True while deck A's or deck B's decoder holds a song.
bool mainDeckHoldsDecoder(const struct snd_main_context *ctx) {
    return snd_decoder_is_song_loaded(&ctx->deck[DECK_A].dctx) || snd_decoder_is_song_loaded(&ctx->deck[DECK_B].dctx);
}

// Commands that address no deck. Returns: whether m was one.
bool applyGlobal(struct snd_main_context *ctx, const msg &m) {
    switch (msg_get_name(&m)) {
    case mVideoSoundReq:
        // The video's claim suspends output and is confirmed; a release resumes output with no
        // reply.
        snd_output_suspend();
        snd_reply(ctx, mVideoSoundConfirm, 0);
        return true;
    case mVideoSoundRelease:
        snd_output_resume();
        return true;
    case mRefreshOnAnalyzed:
    case mShutdownCmd:
        snd_reply_copy(ctx, m);
        return true;
    case mComponentDeath:
        // A component death is ignored while a main deck still holds a song. Otherwise the
        // engine's stop flag is set and the sound module's death is announced.
        if (mainDeckHoldsDecoder(ctx)) return true;
        ctx->stop.store(true, std::memory_order_relaxed);
        snd_reply(ctx, mModuleDeath, MODULE_SND);
        return true;
    default:
        return false;
    }
}

} // namespace

// Commands that address no deck are handled first. Any other command needs an id below the deck
// count and a deck with a controller; if either is missing it is dropped without a reply.
void snd_msgs_apply_named(struct snd_main_context *ctx, const msg &m, int *budget) {
    if (applyGlobal(ctx, m)) return;
    const u16 id = m.sysex.id;
    if (id >= SND_DECK_COUNT) return;
    snd_deck &deck = ctx->deck[id];
    if (deck.pbc == nullptr) return;
    switch (msg_get_name(&m)) {
    case mLoadCmd:
    case mSimulateDecodeError:
        // Both reset the controller and are echoed as the reply. route() sends mLoadCmd to the
        // named deck's decoder and mSimulateDecodeError to every deck.
        newSongReset(deck);
        snd_reply_copy(ctx, m);
        break;
    case mLoadSongOK:
        loadSongOk(ctx, deck, m);
        break;
    case mUnloadCmd:
        unloadCmd(ctx, deck, m);
        break;
    case mUnloadSongOK:
        unloadSongOk(ctx, deck, m);
        break;
    case mPlayCmd:
        playCmd(ctx, deck, m);
        break;
    case mPauseCmd:
        pauseCmd(ctx, deck);
        break;
    case mSongLengthChanged:
        pb_controller_event_update_length(deck.pbc, m.sysex.body.decode.len);
        break;
    case mSongAudioEndSet:
        pb_controller_event_audio_end_set(deck.pbc, bodyWord(m, 0));
        break;
    case mSongAnalysisSet:
        // Word 0 is passed as a flag and word 1 as the seek mode. The reply asks for a waveform
        // refresh of the current track.
        snd_decoder_take(&deck);
        pb_controller_event_new_analysis(deck.pbc, bodyWord(m, 0) != 0, seekMode(bodyWord(m, 1)));
        replyTrack(ctx, mRefreshWave, deck, deck.track_id, 0);
        break;
    case mDecodeError:
        decodeError(ctx, deck, m);
        break;
    case mSpeedAbsReq:
        speedAbs(ctx, deck, m);
        break;
    case mSlipReq:
        slip(deck, m);
        break;
    case mSpeedResetReq:
        // Only the target speed returns to normal; the slider keeps its place.
        deck.info.target_speed = FRAC_ONE;
        break;
    case mGainAbsReq:
        // Tenths of a dB, signed: a cut is a negative word.
        if (deck.gain_deck && deck.gain_control != nullptr) gain_control_setGain_dB(deck.gain_control, m.sysex.body.err);
        break;
    case mBPMChange:
        snd_msgs_bpm_change(&deck, m);
        break;
    case mLoadTriggerCmd:
    case mCreateTriggerCmd:
    case mClearTriggerCmd:
    case mJumpTriggerReq:
        snd_msgs_trigger(ctx, &deck, m);
        *budget = 0;
        break;
    case mLoadLoopCmd:
        snd_msgs_load_loop(ctx, &deck, m);
        break;
    case mLoopEngageCmd:
        snd_msgs_engage_loop(&deck, m);
        break;
    case mBeatAlignCue:
        beatAlignCue(ctx, deck);
        break;
    case mAutoXfadeDropCmd:
    case mAutoXfadeContinuousCmd:
        autoXfade(ctx, deck);
        break;
    default:
        break;
    }
}

// A turntable deck stops through the turntable. Any other deck drops its record speed to 0 at
// once.
void snd_deck_stop_instant(snd_deck *deck) {
    if (deck->tt_deck && deck->tt != nullptr) {
        turntable_event_stop_instant(deck->tt);
    } else {
        deck->info.record_speed = 0;
    }
}

// Every deck other than DECK_A maps to DECK_A, so callers test for A or B first.
snd_deck &snd_other_main_deck(struct snd_main_context *ctx, const snd_deck *deck) {
    return ctx->deck[deck->id == DECK_A ? DECK_B : DECK_A];
}

// For a main deck both A and B lose continuous sync; any other deck clears only its own flag.
void snd_clear_continuous_sync(struct snd_main_context *ctx, snd_deck *deck) {
    deck->info.continuous_sync = false;
    if (deck->id == DECK_A || deck->id == DECK_B) snd_other_main_deck(ctx, deck).info.continuous_sync = false;
}

// Needs a nonzero track id as well as a decoder holding a song.
bool snd_deck_song_loaded(const snd_deck *deck) {
    return deck->track_id != 0 && snd_decoder_is_song_loaded(&deck->dctx);
}
