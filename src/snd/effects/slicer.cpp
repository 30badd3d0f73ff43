// The slicer core: generator, slice count, sequence, voices, recording and rebuffering.
#include "effects/slicer.h"

#include "effects/fx_log.h"
#include "orvsys/orvfixed.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>
#include <new>

namespace {

// slicer_new starts the generator here; slicer_reset leaves it where it is, so draws continue.
constexpr u16 kSeed = 42;
// Bits XORed into the 16-bit state after each right shift that drops a 1.
constexpr u16 kFeedback = 0xB400;
// Unity gain in Q14: voice samples are multiplied by the gain and shifted right 14.
constexpr s16 kUnity = 0x4000;
// Gain change per frame: 16384 / 128 gives 128 frames for a full fade in or out.
constexpr s16 kRamp = 0x80;
// A layered voice ramps to 0.7071 at 0.7071 x the normal step.
constexpr float kMultiTarget = 11585.126f;
constexpr float kMultiStep = 90.5088f;
// Full tape velocity; renderVoice lags a voice by how far the velocity falls short of it.
constexpr u32 kTapeUnity = 0x40000000;
// Above any chaos that slicer_setParam accepts (0..127), so an effect with this threshold is never
// chosen.
constexpr u8 kNever = 128;
// Halvings of a float from its largest value to 0: bounds the slice-length loop.
constexpr int kMaxHalvings = 300;

// Indexed by effect number, matching bit k of fxMap.
constexpr const char *kKindNames[8] = {"REPEAT4", "REPEAT2", "BOUNCE", "REVERSE",
                                       "DOUBLE",  "HALF",    "MULTI",  "TAPESTOP"};

// Float to u16 by truncation, saturated (NaN gives 0).
u16 truncSatU16(float v) {
    const u32 t = orv::truncSatU32(v);
    return static_cast<u16>(t < 0xFFFFu ? t : 0xFFFFu);
}

// Half-frame position of a frame count given as float: 2 x truncate(frames), saturated.
s32 halfFrames(float frames) {
    // Positions in sliceBuffer count interleaved values, two per frame: 100.7 frames gives 200.
    return orv::sat32(2 * static_cast<s64>(orv::truncSat32(frames)));
}

// 2^(bit length of valid - 1) - 1: the recorded slices a folded slice number falls into.
u16 foldMask(u16 valid) {
    // With valid = 5, the bit width is 3 and the mask 3, so slice 6 folds to 2.
    if (valid == 0) return 0;
    return static_cast<u16>((1u << (std::bit_width(static_cast<u32>(valid)) - 1)) - 1);
}

// Index of the last frame's left value; read heads are clamped to it.
s32 lastHalfFrame(const slicer &s) {
    return static_cast<s32>(2 * (s.len - 1));
}

void verboseListing(const slicer &s) {
    if (!fx_log_verbose()) return;
    fx_log("FX slicer P=%.3f ", static_cast<double>(s.prob) / 4096.0);
    for (u32 k = 0; k < 8; ++k) {
        if ((s.fxMap >> k) & 1u) fx_log("%s ", kKindNames[k]);
    }
    fx_log("\n");
}

// The kind of a primary slice start: one draw always, a second only when one is picked.
slicer_effect chooseKind(slicer &s, bool multiOK) {
    const u16 r = slicer_rand12(&s);
    // r is 0..4095 and prob is in 1/4096 units; secondary voices never get an effect, and a
    // running repeat gets none unless a fractional play is on.
    if (!(r < s.prob && multiOK && (s.numPlay == 0 || s.fracPlay != 0))) return SLICER_NONE;
    u32 enabled[8];
    u32 count = 0;
    for (u32 k = 0; k < 8; ++k) {
        // An effect qualifies when its fxMap bit is set and chaos has reached its threshold.
        if (((s.fxMap >> k) & 1u) != 0 && s.chaos >= s.fxChaosMin[k]) enabled[count++] = k;
    }
    if (count == 0) return SLICER_NONE;
    const auto kind = static_cast<slicer_effect>(enabled[slicer_rand12(&s) % count]);
    const float len = s.beat * s.frac_beat;
    switch (kind) {
    case SLICER_REPEAT4:
        s.numPlay = 4;
        if (fx_log_verbose()) fx_log("FX REPEAT4 (%f sec)\n", len * 4.0f);
        break;
    case SLICER_REPEAT2:
        s.numPlay = 2;
        if (fx_log_verbose()) fx_log("FX REPEAT2 (%f sec)\n", len * 2.0f);
        break;
    case SLICER_BOUNCE:
        // Bounce counts up from -2: the first play goes forward, and the second, at -1, plays the
        // same slice in reverse.
        s.numPlay = -2;
        if (fx_log_verbose()) fx_log("FX BOUNCE (%f sec)\n", len * 2.0f);
        break;
    default:
        return kind;
    }
    // Repeats replay the sequence's current slice; the other kinds leave numPlay and curSlice
    // alone.
    s.curSlice = s.curSequence[s.sliceIndex % SLICER_MAX_SLICES];
    return kind;
}

void rebufferBookkeeping(slicer &s) {
    // The refresh waits for rebufferCount x numSlices slice starts (2 x 8 = 16) and for
    // rebufferSampleLen refill frames, then starts a slot-by-slot copy and resets the count.
    if (s.rebufferPlayed < s.rebufferCount * static_cast<s32>(s.numSlices)) {
        ++s.rebufferPlayed;
    } else if (s.rebufferSampleFilled >= s.rebufferSampleLen) {
        s.copy_progress = 1;
        s.rebufferPlayed = 0;
        slicer_safe_copy_init(&s);
    }
    // copy_progress runs 0 (refill recording), 1 (copying), 2 (done); on 2 the refill records
    // again from frame 0.
    if (s.copy_progress == 2) {
        s.copy_progress = 0;
        s.rebufferSampleFilled = 0;
    }
}

bool reshuffleDue(const slicer &s) {
    // Chaos above 64 reshuffles every cycle, 49..64 every 2nd, 33..48 every 4th, 17..32 every 8th,
    // and 16 or less never.
    if (s.chaos > 64) return true;
    if (s.chaos > 48) return s.cycleCount % 2 == 0;
    if (s.chaos > 32) return s.cycleCount % 4 == 0;
    if (s.chaos > 16) return s.cycleCount % 8 == 0;
    return false;
}

void sliceBoundary(slicer &s) {
    const bool voiceFree = std::any_of(std::begin(s.activeSlice), std::end(s.activeSlice),
                                       [](const slicer_active &v) { return !v.active; });
    // While every voice sounds the boundary repeats each frame; the refresh counts slices
    // started, so it steps only when one can start.
    if (s.rebufferCount > 0 && voiceFree) rebufferBookkeeping(s);
    slicer_new_active_slice(&s, true);
    // A fractional play keeps the sequence position until its last piece clears fracPlay.
    if (s.fracPlay != 0) return;
    if (++s.sliceIndex >= s.numSlices) {
        s.sliceIndex = 0;
        ++s.cycleCount;
        if (reshuffleDue(s)) slicer_shuffle(&s);
    }
}

// One voice's contribution to the frame; advances it.
void renderVoice(const slicer &s, slicer_active &v, s64 &left, s64 &right) {
    const s32 rate = v.rate;
    // A reverse head starts 64 x rate past stop and ends the same distance past start, mirroring
    // the forward end at stop.
    const bool ended = v.reverse ? v.read <= v.start + 64 * rate : v.read >= v.stop;
    if (ended) {
        // An ending voice stops being primary at once, so the next slice starts on the next frame
        // while this one fades over up to 128 frames.
        v.primary = false;
        const s32 g = v.gain - kRamp;
        v.gain = static_cast<s16>(g > 0 ? g : 0);
        if (g <= 0) v.active = false;
    } else if (v.multi) {
        if (static_cast<float>(v.gain) < kMultiTarget) {
            v.gain = static_cast<s16>(orv::truncSat32(static_cast<float>(v.gain) + kMultiStep));
        }
    } else if (v.gain <= kUnity - 1) {
        v.gain = static_cast<s16>(v.gain + kRamp);
    }

    // Clearing bit 0 keeps the pair aligned; at rate 1 the head moves half a frame per frame, so
    // each frame sounds twice.
    s64 p = v.read & ~1;
    if (v.tape_stop) {
        // At velocity 0 the lag grows 1024 per frame, and 1024 >> 9 = 2 half-frames is exactly
        // what rate 2 reads, so the sound stands still.
        v.tape_offset += (kTapeUnity - std::min(v.tape_vel, kTapeUnity)) >> 20;
        v.tape_vel = v.tape_vel > v.tape_decel ? v.tape_vel - v.tape_decel : 0;
        p -= static_cast<s64>((v.tape_offset >> 9) & ~1u);
    }
    p = std::clamp<s64>(p, 0, lastHalfFrame(s));
    left += (static_cast<s64>(s.sliceBuffer[p]) * v.gain) >> 14;
    right += (static_cast<s64>(s.sliceBuffer[p + 1]) * v.gain) >> 14;

    if (v.reverse) {
        // Heads are held inside the buffer at both ends.
        v.read = std::max(v.read - rate, 0);
    } else {
        v.read = static_cast<s32>(std::min<s64>(s64{v.read} + rate, lastHalfFrame(s)));
    }
}

// Appends the period's input from frame `from` on to the slice buffer.
void record(slicer &s, const audio24 *in, s32 from) {
    // Only the room left is copied, and numValid is capped at len.
    const u32 room = s.len - s.numValid;
    const u32 n = std::min(static_cast<u32>(s.frameSize - from), room);
    std::memcpy(s.sliceBuffer + 2 * static_cast<u64>(s.numValid), in + 2 * static_cast<u64>(from),
                sizeof(audio24) * 2 * n);
    s.numValid = std::min(s.numValid + static_cast<u32>(s.frameSize - from), s.len);
}

// Frames [from, to) of slot i's range, clamped to the buffer, copied from the refill buffer.
void copySlot(slicer &s, s64 from, s64 to) {
    from = std::clamp<s64>(from, 0, s.len);
    to = std::clamp<s64>(to, from, s.len);
    std::memcpy(s.sliceBuffer + 2 * from, s.sliceBufferRefill + 2 * from, sizeof(audio24) * 2 * (to - from));
}

} // namespace

slicer *slicer_new(s32 frameSize, s32 sampleRate, u32 log2maxbuffer) {
    // The buffer length is a power of two within the library limits, and one period must fit in
    // it.
    if (log2maxbuffer < SLICER_MIN_LOG2 || log2maxbuffer > SLICER_MAX_LOG2) return nullptr;
    const u32 len = 1u << log2maxbuffer;
    if (frameSize <= 0 || static_cast<u32>(frameSize) > len || sampleRate <= 0) return nullptr;
    auto *s = new (std::nothrow) slicer{};
    if (s == nullptr) return nullptr;
    // Written once here: the audio thread then never faults a page in nor reads unwritten audio.
    s->sliceBuffer = new (std::nothrow) audio24[2 * static_cast<u64>(len)]();
    s->sliceBufferRefill = new (std::nothrow) audio24[2 * static_cast<u64>(len)]();
    // slicer_destroy frees whichever buffer was made and returns null.
    if (s->sliceBuffer == nullptr || s->sliceBufferRefill == nullptr) return slicer_destroy(s);
    s->frameSize = frameSize;
    s->sampleRate = sampleRate;
    s->len = len;
    // Defaults: 4 beats of 0.5 s in half-beat slices, so 8 slices of 12000 frames at 48000 Hz if
    // they fit.
    s->duration = 4.0f;
    s->beat = 0.5f;
    s->frac_beat = 0.5f;
    s->lfsr = kSeed;
    // Marks the refill as full, so nothing records into it until slicer_process or the refresh
    // lowers the count.
    s->rebufferSampleFilled = static_cast<s32>(len);
    for (u16 i = 0; i < SLICER_MAX_SLICES; ++i) s->curSequence[i] = i;
    // Every effect starts out of reach of any chaos.
    std::fill(std::begin(s->fxChaosMin), std::end(s->fxChaosMin), kNever);
    slicer_set_numSlices(s);
    return s;
}

slicer *slicer_destroy(slicer *s) {
    if (s == nullptr) return nullptr;
    delete[] s->sliceBuffer;
    delete[] s->sliceBufferRefill;
    delete s;
    return nullptr;
}

void slicer_reset(slicer *s) {
    if (s == nullptr) return;
    s->numValid = 0;
    s->sliceIndex = 0;
    s->cycleCount = 0;
    s->defer = 0;
    s->rebufferPlayed = 0;
    s->copy_progress = 0;
    s->rebufferSampleFilled = static_cast<s32>(s->len);
    for (slicer_active &v : s->activeSlice) v.active = false;
    slicer_shuffle(s);
}

void slicer_defer(slicer *s, s32 defer) {
    if (s != nullptr && defer >= 0) s->defer = defer;
}

void slicer_fade(slicer *s) {
    if (s != nullptr) s->fade = true;
}

void slicer_set_fx_chaos_min(slicer *s, slicer_effect kind, u8 chaos_min) {
    if (s == nullptr || kind < SLICER_REPEAT4 || kind > SLICER_TAPESTOP) return;
    s->fxChaosMin[kind] = chaos_min;
}

u16 slicer_rand12(slicer *s) {
    u32 x = s->lfsr;
    for (int i = 0; i < 4; ++i) {
        const bool out = (x & 1u) != 0;
        x >>= 1;
        if (out) x ^= kFeedback;
    }
    s->lfsr = static_cast<u16>(x);
    return static_cast<u16>(((x >> 3) & 0xFFFu) ^ 0x359u);
}

float slicer_width(const slicer *s) {
    // Frames per slice, beat x frac_beat x sampleRate; the floor of 1 keeps divisions by it
    // finite.
    const float w = s->frac_beat * s->beat * static_cast<float>(s->sampleRate);
    return w >= 1.0f ? w : 1.0f; // NaN gives 1 too
}

void slicer_set_numSlices(slicer *s) {
    const float len = static_cast<float>(s->len);
    const float tail = static_cast<float>(SLICER_TAIL);
    // Rounded slice count: 4 / 0.5 + 0.5 = 8.5 gives 8.
    u16 n = truncSatU16(s->duration / s->frac_beat + 0.5f);
    if (n > SLICER_MAX_SLICES) n = SLICER_MAX_SLICES;
    float c = slicer_width(s);
    while (n > 0 && tail + static_cast<float>(n) * c > len) n = static_cast<u16>(n >> 1);
    if (n == 0) {
        n = 1;
        // The stored slice length itself shrinks until one slice and the tail fit.
        for (int i = 0; i < kMaxHalvings && c + tail > len; ++i) {
            s->frac_beat *= 0.5f;
            c = slicer_width(s);
        }
    }
    s->numSlices = n;
    // Without rebuffering nothing is refilled.
    s->rebufferSampleLen = s->rebufferCount > 0 ? orv::truncSat32(tail + static_cast<float>(n) * c) : 0;
}

void slicer_shuffle(slicer *s) {
    const u16 n = std::max<u16>(s->numSlices, 1);
    // High chaos draws every entry at random, and entries may repeat.
    if (s->chaos > 64) {
        for (u16 i = 0; i < n; ++i) s->curSequence[i] = static_cast<u16>(slicer_rand12(s) % n);
        return;
    }
    for (u16 i = 0; i < SLICER_MAX_SLICES; ++i) s->curSequence[i] = i;
    const s32 chaos = s->chaos;
    // With n = 8 over 4 beats (2 slices per beat), chaos 0 makes 2 swaps of slices 2 apart, and
    // chaos 20 makes 5 swaps of slices 1 or 2 apart.
    const s32 count = std::max<s32>(std::max<s32>(1, n / 4), (n * chaos) / 32);
    s32 maxDist = 1;
    if (chaos >= 32) {
        maxDist = std::max<s32>(2, n * (chaos - 32) / 32);
    } else if (chaos >= 16) {
        maxDist = 2;
    }
    const s32 perBeat = orv::truncSat32(static_cast<float>(n) / s->duration);
    const s32 perBeat16 = std::clamp<s32>(perBeat, -32768, 32767);
    const s32 step = std::max<s32>(1, perBeat16 >> (chaos / 8));
    for (s32 k = 0; k < count; ++k) {
        const s32 a = slicer_rand12(s) % n;
        const s32 b = slicer_rand12(s) % maxDist;
        s64 d = a + static_cast<s64>(step) * (b + 1);
        d %= n;
        std::swap(s->curSequence[a], s->curSequence[d]);
    }
}

void slicer_new_active_slice(slicer *s, bool multiOK) {
    slicer_active *v = nullptr;
    // First free voice; with all of them busy the call does nothing, and sliceBoundary tries again
    // each frame.
    for (slicer_active &candidate : s->activeSlice) {
        if (!candidate.active) {
            v = &candidate;
            break;
        }
    }
    if (v == nullptr) return;

    const float w = slicer_width(s);
    // Whole slices recorded, plus the one being recorded: numValid 30000 at width 12000 gives full
    // 2 and valid 3.
    const u16 full = std::min<u16>(s->numSlices, truncSatU16(static_cast<float>(s->numValid) / w));
    const u16 valid = std::min<u16>(s->numSlices, static_cast<u16>(full + 1));
    // True while at most one period is recorded, so only the live input is there to play.
    const bool startup = s->numValid <= static_cast<u32>(s->frameSize);

    const slicer_effect kind = chooseKind(*s, multiOK);

    // Above chaos 64 a voice may split into halves on a draw below t, then into quarters on a
    // second: chaos 96 gives t = 1024 of the 4096 range.
    const s32 t = s->chaos > 64 ? (s->chaos - 64) * 32 : 0;
    if (s->numPlay == 0 && t > slicer_rand12(s)) {
        s->fracPlay = 2;
        s->numPlay = 2;
        if (t > slicer_rand12(s)) {
            s->fracPlay = 4;
            s->numPlay = 4;
        }
    }

    const u16 n = std::max<u16>(s->numSlices, 1);
    u16 slice = 0;
    u16 piece = 0;
    // A secondary voice takes a random slice and piece.
    if (!multiOK) {
        slice = static_cast<u16>(slicer_rand12(s) % n);
        if (s->fracPlay != 0) piece = static_cast<u16>(slicer_rand12(s) & (s->fracPlay - 1));
    } else if (s->numPlay == 0) {
        slice = s->curSequence[s->sliceIndex % SLICER_MAX_SLICES];
    } else if (s->fracPlay != 0 && s->fracPlay != s->numPlay) {
        slice = static_cast<u16>(slicer_rand12(s) % n);
        piece = static_cast<u16>(slicer_rand12(s) & (s->fracPlay - 1));
    } else {
        slice = s->curSlice;
    }

    const u16 mask = foldMask(valid);
    // Slices not yet recorded fold into recorded ones, and the partly recorded slice plays only
    // from its start.
    if (slice >= valid) slice = static_cast<u16>(slice & mask);
    if (slice == full) piece = 0;
    // A secondary voice steps off the primary's slice.
    if (!multiOK && slice == s->multiSlice) slice = static_cast<u16>((slice + 1) & mask);

    v->active = true;
    v->primary = multiOK;
    v->multi = !multiOK;
    // A first slice starts at full gain so that it plays the live input bit for bit; any
    // later one crossfades with the voices still sounding.
    const bool alone = std::none_of(std::begin(s->activeSlice), std::end(s->activeSlice),
                                    [v](const slicer_active &o) { return &o != v && o.active; });
    v->gain = startup && alone ? kUnity : 0;
    v->tape_stop = false;
    v->reverse = false;
    // Rate counts half-frames per output frame: 2 is normal speed, 4 double, 1 half.
    v->rate = 2;
    const float base = w * static_cast<float>(slice);
    if (s->fracPlay != 0) {
        const float pieceLen = w / static_cast<float>(s->fracPlay);
        // Width 12000, slice 3, quarters, piece 1: start 2 x 39000 = 78000 and stop 2 x 42000 =
        // 84000.
        v->start = halfFrames(base + static_cast<float>(piece) * pieceLen);
        v->stop = halfFrames(base + static_cast<float>(piece + 1) * pieceLen);
    } else {
        v->start = halfFrames(base);
        v->stop = halfFrames(w * static_cast<float>(slice + 1));
    }
    v->read = v->start;
    // The first slice of an engagement plays the live input: its read head sits on the frame
    // being recorded now (the next period's first frame after a deferral, this period's
    // first frame otherwise).
    if (startup) v->read = orv::sat32(s64{v->start} + 2 * static_cast<s64>(s->liveFrames));
    if (s->numPlay == -1) v->reverse = true;
    // Reverse and double speed need the whole slice recorded.
    if (slice < full) {
        if (kind == SLICER_REVERSE) v->reverse = true;
        if (kind == SLICER_DOUBLE) v->rate = 4;
    }
    if (kind == SLICER_HALF) v->rate = 1;
    // The secondary call goes no deeper: without multiOK, chooseKind picks nothing.
    if (kind == SLICER_MULTI) {
        if (!startup && multiOK) {
            v->multi = true;
            s->multiSlice = slice;
            slicer_new_active_slice(s, false);
        }
    } else if (kind == SLICER_TAPESTOP) {
        v->tape_stop = true;
        v->tape_vel = kTapeUnity;
        // The velocity falls to 0 in about one slice width, at 2^30 / 12000 = 89478 per frame.
        v->tape_decel = std::max<u32>(1, orv::truncSatU32(1073741824.0f / w));
        v->tape_offset = 0;
    }
    // Half speed reads the first half of the slice and lasts one width of output, like a normal
    // slice.
    if (v->rate == 1) v->stop = orv::sat32(s64{v->start} + orv::truncSat32(w));
    // Two slices' audio: a last slice would reach past the buffer, where the head stops and
    // the voice would never end.
    if (v->rate == 4) v->stop = std::min(halfFrames(w * static_cast<float>(slice + 2)), lastHalfFrame(*s));
    if (v->reverse) v->read = orv::sat32(s64{v->stop} + 64 * s64{v->rate});

    // Only primary voices count down repeats, and the last one clears fracPlay.
    if (multiOK) {
        if (s->numPlay > 0) {
            --s->numPlay;
        } else if (s->numPlay < 0) {
            ++s->numPlay;
        }
        if (s->numPlay == 0) s->fracPlay = 0;
    }
}

void slicer_safe_copy_init(slicer *s) {
    std::fill(std::begin(s->slice_copied), std::end(s->slice_copied), false);
}

void slicer_safe_copy(slicer *s) {
    if (s->numSlices <= 1) return;
    const s64 w = orv::truncSat32(slicer_width(s));
    const u32 slots = s->numSlices;
    bool all = true;
    // numSlices slots plus one for the tail, which is copied SLICER_TAIL frames long.
    for (u32 i = 0; i <= slots; ++i) {
        if (s->slice_copied[i]) continue;
        const s64 lo = static_cast<s64>(i) * w;
        bool busy = false;
        for (const slicer_active &v : s->activeSlice) {
            if (!v.active) continue;
            const s64 f = v.read >> 1;
            const bool fast = v.rate > 2;
            // A slot is busy when any head is within 127 frames of it; double-speed heads also
            // guard the slots on either side, since they read two slices. Busy slots wait for a
            // later period.
            const s64 from = (fast ? lo - w : lo) - 127;
            const s64 to = (fast ? lo + 2 * w : lo + w) + 127;
            if (f >= from && f <= to) busy = true;
        }
        if (busy) {
            all = false;
            continue;
        }
        copySlot(*s, lo, i < slots ? lo + w : lo + SLICER_TAIL);
        s->slice_copied[i] = true;
    }
    // Once every slot is copied, rebufferBookkeeping restarts refill recording at the next slice
    // start.
    if (all) s->copy_progress = 2;
}

void slicer_trim_active_slices(slicer *s) {
    const float w = slicer_width(s);
    for (slicer_active &v : s->activeSlice) {
        if (!v.active || !v.primary) continue;
        const s32 rate = std::max<s32>(v.rate, 1);
        // Output frames left: 30000 at width 12000 cuts 2 widths, 48000 half-frames at rate 2,
        // leaving 6000 frames, under one width.
        const s64 left = v.reverse ? (s64{v.read} - v.start) / rate : (s64{v.stop} - v.read) / rate;
        if (!(w < static_cast<float>(left))) continue;
        const float n = std::trunc(static_cast<float>(left) / w);
        const s32 cut = orv::truncSat32(n * w * static_cast<float>(rate));
        if (v.reverse) {
            v.start = orv::sat32(s64{v.start} + cut);
        } else {
            v.stop = orv::sat32(s64{v.stop} - cut);
        }
    }
}

void slicer_setParam(slicer *s, slicer_param param, float value) {
    // Each case below refuses its own out-of-range values before storing anything.
    if (s == nullptr || !std::isfinite(value)) return;
    const u16 old = s->numSlices != 0 ? s->numSlices : 1;
    switch (param) {
    case SLICER_PARAM_BEAT:
        if (value <= 0.0f) return;
        s->beat = value;
        slicer_set_numSlices(s);
        break;
    case SLICER_PARAM_FRAC_BEAT: {
        if (value <= 0.0f) return;
        const float before = s->frac_beat;
        s->frac_beat = value;
        slicer_set_numSlices(s);
        if (value < before) slicer_trim_active_slices(s);
        break;
    }
    case SLICER_PARAM_CHAOS: {
        // Rounded to the nearest integer, and only 0..127 is taken.
        const float rounded = value + 0.5f;
        if (!(rounded >= 0.0f && rounded < 128.0f)) return;
        const u8 chaos = static_cast<u8>(rounded);
        if (chaos != s->chaos) {
            s->chaos = chaos;
            slicer_shuffle(s);
        }
        verboseListing(*s);
        break;
    }
    case SLICER_PARAM_FXMAP:
        s->fxMap = orv::truncSatU32(value + 0.5f);
        verboseListing(*s);
        break;
    case SLICER_PARAM_DURATION:
        if (value <= 0.0f) return;
        s->duration = value;
        slicer_set_numSlices(s);
        break;
    case SLICER_PARAM_PROB:
        if (value < 0.0f || value > 1.0f) return;
        // Probability in 1/4096 units, compared with slicer_rand12's draws.
        s->prob = static_cast<u16>(value * 4096.0f);
        verboseListing(*s);
        break;
    case SLICER_PARAM_REBUFFER:
        if (value < 0.0f || value > 4.0f) return;
        s->rebufferCount = static_cast<s32>(value);
        slicer_set_numSlices(s);
        break;
    default:
        return;
    }
    // A changed count reshuffles and rescales the position by powers of two: index 5 of 8 becomes
    // 2 of 4 or 10 of 16, clamped below the new count.
    if (s->numSlices == old) return;
    slicer_shuffle(s);
    // Rescale the position by powers of two; each loop is bounded by the 16-slice limit.
    u32 count = old;
    u32 index = s->sliceIndex;
    for (int i = 0; i < 5 && s->numSlices > count; ++i) {
        count *= 2;
        index *= 2;
    }
    for (int i = 0; i < 5 && s->numSlices < count; ++i) {
        count /= 2;
        index /= 2;
    }
    s->sliceIndex = static_cast<u16>(std::min<u32>(index, s->numSlices - 1u));
}

void slicer_process(slicer *s, const audio24 *in, audio24 *out) {
    if (s == nullptr || in == nullptr || out == nullptr) return;
    const u64 values = 2 * static_cast<u64>(s->frameSize);
    if (s->numValid < s->len) {
        // The deferral still covers more than this period, so the input passes through and nothing
        // is recorded.
        if (s->defer > s->frameSize) {
            s->defer -= s->frameSize;
            if (in != out) std::memcpy(out, in, sizeof(audio24) * values);
            s->fade = false; // a dry period is already faded out
            return;
        }
        const bool first = s->numValid == 0;
        record(*s, in, s->defer);
        if (s->defer > 0) {
            // The deferral ends: the first slice starts on the frames the next period records.
            s->liveFrames = s->frameSize - s->defer;
            slicer_new_active_slice(s, true);
            s->liveFrames = 0;
            s->defer = 0;
            if (in != out) std::memcpy(out, in, sizeof(audio24) * values);
            // The refill starts as a copy of what is recorded and continues from there.
            std::memcpy(s->sliceBufferRefill, s->sliceBuffer, sizeof(audio24) * 2 * s->numValid);
            s->rebufferSampleFilled = static_cast<s32>(s->numValid);
            s->fade = false;
            return;
        }
        // An undeferred start: the refill follows the recording frame by frame from here on.
        if (first) s->rebufferSampleFilled = 0;
    }

    // frameSize 256 gives 64 per frame.
    const s32 fadeStep = s->fade ? kUnity / s->frameSize : 0;
    // Copying runs once per period, before any voice moves.
    if (s->copy_progress != 0) slicer_safe_copy(s);
    s32 wet = kUnity;
    s32 dry = 0;
    const s32 refillEnd = std::min<s32>(s->rebufferSampleLen, static_cast<s32>(s->len));
    for (s32 i = 0; i < s->frameSize; ++i) {
        const audio24 inL = in[2 * i];
        const audio24 inR = in[2 * i + 1];
        // The refill records the live input only while no copy is under way, up to the refill
        // length within the buffer.
        if (s->copy_progress == 0 && s->rebufferSampleFilled < refillEnd) {
            s->sliceBufferRefill[2 * s->rebufferSampleFilled] = inL;
            s->sliceBufferRefill[2 * s->rebufferSampleFilled + 1] = inR;
            ++s->rebufferSampleFilled;
        }
        const bool playing = std::any_of(std::begin(s->activeSlice), std::end(s->activeSlice),
                                         [](const slicer_active &v) { return v.active && v.primary; });
        // A boundary comes on any frame where no primary voice is sounding.
        if (!playing) sliceBoundary(*s);
        s64 left = 0;
        s64 right = 0;
        for (slicer_active &v : s->activeSlice) {
            if (v.active) renderVoice(*s, v, left, right);
        }
        if (s->fade) {
            wet = std::max(wet - fadeStep, 0);
            dry = std::min(dry + fadeStep, static_cast<s32>(kUnity));
            // The period ends on the dry input whatever the period length.
            if (i == s->frameSize - 1) {
                wet = 0;
                dry = kUnity;
            }
            left = ((left * wet) >> 14) + ((s64{inL} * dry) >> 14);
            right = ((right * wet) >> 14) + ((s64{inR} * dry) >> 14);
        }
        out[2 * i] = orv::sat32(left);
        out[2 * i + 1] = orv::sat32(right);
    }
    // A fade lasts one period.
    s->fade = false;
}
