/*
 * Stands in for one main deck so the keylock can be run outside the engine. The Deck owns the
 * song's samples and a ring of SND_MAINBUFFER_FRAMES stereo frames that acts as the main buffer.
 * Each period, step() runs the playback controller and copies any requested decode from the song
 * into the ring at once, reporting it done at the next step. render() then runs the keylock over
 * that buffer and reads the resampler on its output. The keylock reads buffer, info, the
 * controller and the grid through pointers set once in the constructor.
 */
#include "keylock_deck.h"

#include "orvsys/orvconfig.h"
#include "songanalysis/songanalysis.h"
#include "songanalysis/record/songanalysis_handle.h"
#include "snd/engine/snd_units.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace keylockdeck {

namespace {

constexpr u32 kTransLen = 16384;
constexpr u32 kDecodeSize = 4096;
// render() compares the room check against this value with either sign to detect a period without
// audio.
constexpr s32 kNoAudio = 0x7FFFFFFF;

} // namespace

void GridDeleter::operator()(songanalysis_struct *sa) const {
    // Also runs on partly built records, since make_fixed_grid returns null after owning sa.
    songanalysis_close(sa);
    songanalysis_destroy(sa);
}

Grid make_fixed_grid(float bpm, u32 first_beat_ms, u32 length_ms) {
    // The negated test also rejects NaN.
    if (!(bpm > 0.0f)) return nullptr;
    Grid sa(songanalysis_new(SONGANALYSIS_QUALITY_MID, SONGANALYSIS_MODE_OFFLINE, SONGANALYSIS_FEATURE_ALL, 0, 0));
    if (!sa) return nullptr;
    if (songanalysis_openForResults(sa.get(), SONGANALYSIS_FEATURE_BEATS | SONGANALYSIS_FEATURE_GAIN,
                                    orv::kAnalysisSampleRate, length_ms, 2, bpm, SONGANALYSIS_GENRE_DEFAULT,
                                    nullptr) != SONGANALYSIS_ERROR_NOERROR)
        return nullptr;
    // One beat anchors the grid; the fixed tempo places every other.
    const songanalysis_grid beats = songanalysis_beatGrid(songanalysis_getHandle(sa.get()));
    // Writes one beat frame and sets the count to 1.
    if (beats.capacity < 1) return nullptr;
    beats.frames[0] = songanalysis_msToFrame(sa.get(), first_beat_ms);
    *beats.count = 1;
    sa->beatsPerMinute = bpm;
    // Any failed step returns null and the record is released through GridDeleter.
    if (songanalysis_setFixedBPM(sa.get(), bpm) != SONGANALYSIS_ERROR_NOERROR) return nullptr;
    return sa;
}

s64 speed_at_pitch(double pitch) {
    const s64 record_speed = static_cast<s64>(pitch * FRAC_ONE);
    return record_speed << 4;
}

s32 rate_for(s64 pb_speed, double pitch, bool keylock_on) {
    // The deck speed moves from 24 to 14 fraction bits; with keylock off f is FRAC_ONE, so the
    // divisor does not depend on pitch.
    const s32 r = snd_change_radix_rounded(pb_speed, 24, 14);
    // llabs keeps the divisor positive, so the rate's sign follows the speed; a zero pitch returns
    // r unscaled rather than dividing by zero.
    const s64 f = keylock_on ? std::llabs(static_cast<s64>(pitch * FRAC_ONE)) : FRAC_ONE;
    if (f == 0) return r;
    return static_cast<s32>(std::floor(static_cast<double>(r) * 1048576.0 / static_cast<double>(f) + 0.5));
}

Deck::Deck(std::vector<audio16> song)
    : song_(std::move(song)), ring_(2 * std::size_t{SND_MAINBUFFER_FRAMES}, 0) {
    pbc = pb_controller_new(SND_MAINBUFFER_FRAMES, kTransLen, kDecodeSize);
    kl = snd_keylock_new(256, 8);
    rs = resampler_new(2, FIRSINCTAB2, 1, 4, 8, 0);
    // On a failed allocation nothing is wired up; callers must check ok() before stepping.
    if (!ok()) return;
    buffer.audio = ring_.data();
    const pb_controller_outputs o{&out.signal,     &out.bpos,       &out.vpos,       &out.speed,
                                  &out.decode_pos, &out.decode_len, &out.decode_trg, &out.msecs_pos,
                                  &out.msecs_len,  &out.pos};
    pb_controller_setOutPtrs(pbc, &o);
    pb_controller_event_new_song(pbc, 0, static_cast<u32>(song_.size() / 2), true, SEEK_FULL);
    // The keylock holds a pointer to sa_, so a later set_grid reaches it without rewiring.
    snd_keylock_setPtrs(kl, &buffer, pbc, &info, &sa_);
    snd_keylock_enable(kl, true);
    resampler_setBuffer(rs, 0, 0, kl->buffer, kl->len);
}

Deck::~Deck() {
    resampler_destroy(rs);
    snd_keylock_destroy(kl);
    pb_controller_destroy(pbc);
}

void Deck::set_grid(Grid grid) {
    grid_ = std::move(grid);
    sa_ = grid_.get();
}

void Deck::decode_now() {
    const u32 pos = out.decode_pos;
    const u32 trg = out.decode_trg;
    const u32 len = out.decode_len;
    // A request running past the ring's end copies nothing and is not counted, yet step() still
    // reports it done.
    if (u64{trg} + len > SND_MAINBUFFER_FRAMES) return;
    const u64 frames = song_.size() / 2;
    for (u32 i = 0; i < len; ++i) {
        audio16 *dst = &ring_[2 * (std::size_t{trg} + i)];
        const u64 f = u64{pos} + i;
        if (pos == PB_DECODE_SILENCE || f >= frames) {
            dst[0] = dst[1] = 0;
        } else {
            dst[0] = song_[2 * f];
            dst[1] = song_[2 * f + 1];
        }
    }
    ++decodes;
}

void Deck::step(s64 speed) {
    // A decode copied in the previous step is reported here, as if it finished between periods.
    if (pending_) {
        pending_ = false;
        pb_controller_event_decoder_done(pbc);
    }
    pbc->speed = speed;
    pb_controller_setup_decode(pbc);
    pb_controller_process(pbc);
    if (pbc->decode_state == DECODE_REQUESTED) {
        // Marked pending before the copy, matching a decoder that took the request.
        pbc->decode_state = DECODE_PENDING;
        decode_now();
        pending_ = true;
    }
    // The keylock and render read these copies, so step() must run before render() in each period.
    info.vpos = out.vpos;
    info.pb_speed = out.speed;
    buffer.bpos = out.bpos;
}

bool Deck::audible() const {
    return pbc->audio_source == SOURCE_MAIN;
}

bool Deck::render(s32 rate, audio16 *frame) {
    // n is how many input samples the resampler needs for one 256-frame period at rate; the room
    // check takes it negated for reverse play.
    const s32 n = resampler_getNumSamplesForRead(rs, static_cast<s32>(kPeriod), rate);
    const s32 room = pb_controller_contig_samples_available(pbc, info.vpos, rate < 0 ? -n : n);
    if (room == kNoAudio || room == -kNoAudio || n == 0) {
        // Returns before the keylock runs, so a silent period counts no splice.
        std::fill(frame, frame + 2 * kPeriod, audio16{0});
        return false;
    }
    const s64 offset = keylock_period(rate, n);
    resampler_setRateInp(rs, rate);
    resampler_setFractionalOffsetInp(rs, static_cast<u32>(offset >> 2));
    resampler_readInp(rs, frame, static_cast<s32>(kPeriod));
    return true;
}

s64 Deck::keylock_period(s32 rate, s32 num_samples) {
    // A crossfade start is the only writer of the curve blend: marking it unset while no fade
    // runs (the transfer reads it only during one) shows whether a splice started.
    const bool idle = kl->XFstep == 0;
    if (idle) kl->XFratio = -1;
    s64 offset = 0;
    snd_keylock_process(kl, rate, num_samples, &offset);
    if (idle && kl->XFratio >= 0) ++splices;
    return offset;
}

s64 Deck::keylock_only(s32 rate, s32 num_samples) {
    return keylock_period(rate, num_samples);
}

void Deck::source_frame(s64 v, audio16 *lr) const {
    // Virtual frames map to song frames past the controller's padding; anything outside the play
    // range or the song reads as silence.
    const s64 f = v - pbc->padding + pbc->rsong.start;
    if (v < pbc->vplay.start || v >= s64{pbc->vplay.start} + pbc->vplay.len || f < 0 ||
        static_cast<u64>(f) >= song_.size() / 2) {
        lr[0] = lr[1] = 0;
        return;
    }
    lr[0] = song_[2 * static_cast<std::size_t>(f)];
    lr[1] = song_[2 * static_cast<std::size_t>(f) + 1];
}

} // namespace keylockdeck
