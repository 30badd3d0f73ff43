// A seeded soak of the playback controller against the fake decoder: random speeds, touches,
// jumps, loops, triggers, decode latencies, failed and late decodes and song changes, with
// the controller's invariants and every frame the deck reads checked each period.
// PB_SOAK_SEED and PB_SOAK_PERIODS override the seed and the length.
#include "playback/pb_internal.h"
#include "snd/playback/pb_harness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

using namespace pbtest;

namespace {

// An unset or empty variable gives the fallback. strtoull with base 0 accepts decimal, 0x-hex or
// leading-0 octal, and text that does not parse gives 0.
u64 env_or(const char *name, u64 fallback) {
    const char *v = std::getenv(name);
    return v && *v ? std::strtoull(v, nullptr, 0) : fallback;
}

// Drives one deck from one mt19937_64. Every random choice comes from rng_, so the seed alone
// repeats a run.
class Soak {
  public:
    explicit Soak(u64 seed) : rng_(seed) {}

    // Each period runs in this order: act, advance, check the invariants, read the deck's output,
    // and every 4096th period (period 0 included) check the page contents. The first fault ends
    // the run after printing up to 200 characters from the first assertion line, the controller
    // state, and the last 3000 characters of the log.
    void run(u64 periods) {
        load_random();
        for (u64 i = 0; i < periods; ++i) {
            now_ = i;
            act();
            d_.period();
            std::string fault = check();
            if (fault.empty()) fault = d_.read_period();
            if (fault.empty() && i % 4096 == 0) fault = check_contents();
            if (!fault.empty()) {
                const std::string &text = log_.text();
                const std::size_t at = text.find("pb_control assertion failure");
                ADD_FAILURE() << "period " << i << ": " << fault << "\n"
                              << (at != std::string::npos ? text.substr(at, 200) : std::string());
                pb_controller_print_state(d_.pb);
                std::fputs(text.substr(text.size() > 3000 ? text.size() - 3000 : 0).c_str(), stdout);
                return;
            }
            // Events are tallied only for periods that passed every check.
            count_events();
        }
    }

    // Tallies printed after the run, some of which must clear coverage floors on long runs.
    struct Stats {
        u64 jumps = 0, loop_jumps = 0, signals = 0, song_ends = 0, requests = 0, failures = 0, reloads = 0;
        u64 underruns = 0, main_periods = 0, imminent = 0;
    } stats;

  private:
    // uniform_int_distribution includes both ends, so uniform(0, 9) has ten outcomes.
    u32 uniform(u32 lo, u32 hi) { return std::uniform_int_distribution<u32>(lo, hi)(rng_); }
    // True with probability 1 / one_in, for example chance(4) one time in four.
    bool chance(u32 one_in) { return uniform(1, one_in) == 1; }
    // Draws up to 2000 frames past the song's length, shifted by rsong.start, so positions beyond
    // the end are exercised as well.
    u32 song_pos() { return uniform(0, d_.pb->rsong.len + 2000) + d_.pb->rsong.start; }

    // Song lengths: one load in ten is 100 to 5000 frames, one in ten is 1 to 29 s, and eight in
    // ten are 30 s to 8 min. One in five starts at an offset, one in eight allows only backward
    // seeks, and one in ten passes false as the third argument.
    void load_random() {
        u32 len = 0;
        switch (uniform(0, 9)) {
        case 0: len = uniform(100, 5000); break;                 // shorter than a page
        case 1: len = uniform(kSecond, 29 * kSecond); break;     // shorter than 30 s
        default: len = uniform(30 * kSecond, 8 * 60 * kSecond); break;
        }
        const u32 start = chance(5) ? uniform(1, 100000) : 0;
        const pb_seek_mode seek = chance(8) ? SEEK_BACKWARDS_ONLY : SEEK_FULL;
        d_.load(len, start, !chance(10), seek);
        reloading_ = false;
        ++stats.reloads;
    }

    // The engine's way of changing songs: an empty song first, the new one once the decoder
    // has finished whatever was in flight.
    void begin_reload() {
        // dec.error is cleared so the error that caused a stop is not counted again. A decode that
        // has not completed gets a countdown of 0 to 20.
        d_.load(0);
        d_.dec.error = false;
        if (!d_.dec.complete) d_.dec.countdown = uniform(0, 20);
        reloading_ = true;
    }

    // Each mode lasts 20 to 3000 periods. base_ is drawn once per mode from -0x6000000 to
    // +0x6000000 and held for mode 2.
    void set_speed() {
        if (now_ >= mode_until_) {
            mode_ = uniform(0, 5);
            mode_until_ = now_ + uniform(20, 3000);
            base_ = static_cast<s64>(uniform(0, 0xC000000)) - 0x6000000;
        }
        s64 speed = 0;
        switch (mode_) {
        case 0: speed = 0; break;
        // Normal speed plus or minus up to 0x100000.
        case 1: speed = SND_SPEED_NORMAL + static_cast<s64>(uniform(0, 0x200000)) - 0x100000; break;
        case 2: speed = base_; break;
        case 3: // a hand on the platter: small moves changing direction
            if (chance(6)) touch_ = static_cast<s64>(uniform(0, 0x4000000)) - 0x2000000;
            speed = touch_;
            break;
        case 4: speed = -SND_SPEED_NORMAL; break;
        // At most ±0x8000, a small fraction of normal speed.
        default: speed = static_cast<s64>(uniform(0, 0x10000)) - 0x8000; break; // crawling
        }
        d_.pb->speed = speed;
    }

    void act() {
        pb_controller *pb = d_.pb;
        // While a reload is waiting, no input is given. The new song loads in the first period
        // with no decode pending.
        if (reloading_) {
            if (!d_.dec.pending) load_random();
            return;
        }
        set_speed();
        // The decoder: latencies of 0 to 20 periods, now and then a failure.
        if (!d_.dec.pending) {
            // A new latency is drawn only between requests: one in four is 0 to 20 periods,
            // otherwise 0 or 1.
            d_.dec.latency = chance(4) ? static_cast<int>(uniform(0, 20)) : static_cast<int>(uniform(0, 1));
            if (chance(4000)) d_.dec.fail_next = true;
        }
        if (d_.dec.error) { // the engine stops the deck on a decode error
            pb_controller_event_stop_song(pb);
            ++stats.failures;
            begin_reload();
            return;
        }
        if (chance(40000)) {
            begin_reload();
            return;
        }
        // After a stop, stop_until_ holds off the reload below for 1 to 50 periods.
        if (chance(30000)) {
            pb_controller_event_stop_song(pb);
            stop_until_ = now_ + uniform(1, 50);
        }
        // A song change happens once the stop has left the controller aborting, the hold-off has
        // passed, and no decode is outstanding.
        if (pb->decode_state == DECODE_ABORTING && now_ >= stop_until_ && !d_.dec.pending) {
            begin_reload();
            return;
        }
        // r picks at most one action per period. Out of 10000: 12 special jumps, 18 trigger sets,
        // 10 clears, 8 immediate jumps, 4 armed jumps, 8 loop replacements, 6 engages, 3 loop
        // clears, 4 start/end sets, 2 length updates, 2 audio-end events and 1 analysis. In the
        // other 9922 periods nothing happens.
        const u32 r = uniform(0, 9999);
        if (r < 12) {
            pb_controller_special_jump(pb, song_pos(), PB_TRIGGER_SYNC);
        } else if (r < 30) {
            pb_controller_trigger_set(pb, static_cast<pb_triggers>(uniform(0, 3)), song_pos());
        } else if (r < 40) {
            // The loop's own triggers go through the loop calls.
            pb_controller_trigger_clear(pb, static_cast<pb_triggers>(uniform(0, 4)));
        } else if (r < 48) {
            pb_controller_trigger_jump_now(pb, static_cast<pb_triggers>(uniform(0, 4)), chance(3), chance(2));
        } else if (r < 52) {
            pb_controller_trigger_jump(pb, static_cast<pb_triggers>(uniform(0, 3)), song_pos(), false, chance(2));
        } else if (r < 60) {
            const u32 start = song_pos();
            // One loop in six is 0 to 1100 frames long, which straddles the shortest loop that
            // engages (1025 frames in PbLoop.StateTable). The rest are 1025 frames to 8 s.
            const u32 len = chance(6) ? uniform(0, 1100) : uniform(1025, 8 * kSecond);
            pb_controller_loop_replace(pb, start, start + len, chance(2));
        } else if (r < 66) {
            pb_controller_loop_engage(pb, chance(2));
        } else if (r < 69) {
            pb_controller_loop_clear(pb);
        } else if (r < 73) {
            // The end is set only when the start was accepted.
            if (pb_controller_loop_set_start(pb, song_pos())) pb_controller_loop_set_end(pb, song_pos());
        } else if (r < 75) {
            // A better length from the decoder; the play position stays on the time line.
            const s64 len = s64{pb->rsong.len} + uniform(0, 20000) - 10000;
            if (len > 0 && len + 0x10000 > d_.frame()) d_.update_length(static_cast<u32>(len));
        } else if (r < 77) {
            // The audio end is given in milliseconds, up to one second past the song.
            pb_controller_event_audio_end_set(pb, uniform(0, snd_msecs_from_samples(pb->rsong.len) + 1000));
        } else if (r < 78) {
            // The first argument is false in one analysis in eight. Elsewhere that argument being
            // false withdraws jump permission.
            pb_controller_event_new_analysis(pb, !chance(8), pb->seek_mode);
        }
    }

    // Returns an empty string when every invariant holds, otherwise a description of the first one
    // broken.
    std::string check() {
        const pb_controller *pb = d_.pb;
        if (pb_assert_failures() != 0) return "assertion reported";
        if (log_.count("assertion") != 0) return "assertion line printed";
        if (d_.dec.bad_request) return "request outside the main buffer";
        const u32 n = pb->page_count;
        u32 decoding = 0;
        // Indexed by the page's u8 index, so 256 entries cover any page count.
        u8 expected_ref[256] = {};
        for (u32 i = 0; i < n; ++i) {
            const pb_page &p = pb->pages[i];
            const std::string at = "page " + std::to_string(i) + ": ";
            if (p.idx != i) return at + "idx";
            if (p.idx_next >= n || p.idx_prev >= n) return at + "link outside the array";
            // A page is FREE exactly when its range is empty.
            if ((p.state == PAGE_FREE) != (p.vsong.len == 0)) return at + "free exactly when empty";
            // States are compared by their enum order, with PAGE_DROPPED as the highest valid
            // value.
            if (p.state > PAGE_DROPPED) return at + "state";
            if (p.state != PAGE_FREE && p.vsong.start % kDecodeSize != 0) return at + "start not aligned";
            if (p.state == PAGE_DECODING) ++decoding;
            // A self-link marks the end of a chain. Otherwise the neighbour must link back, start
            // where this page ends, and both pages must be USED or CACHE.
            if (p.idx_next != i) {
                const pb_page &q = pb->pages[p.idx_next];
                if (q.idx_prev != i) return at + "next does not link back";
                if (range_end(p.vsong) != range_start(q.vsong)) return at + "chain not contiguous";
                if ((p.state != PAGE_USED && p.state != PAGE_CACHE) || (q.state != PAGE_USED && q.state != PAGE_CACHE))
                    return at + "linked page neither USED nor CACHE";
            }
            if (p.idx_prev != i && pb->pages[p.idx_prev].idx_next != i) return at + "prev does not link back";
            if (p.state == PAGE_CACHE && p.refcnt == 0) return at + "CACHE without a reference";
            if (p.state != PAGE_CACHE && p.refcnt != 0) return at + "reference on a page not CACHE";
        }
        // Exactly one page is DECODING when decode_page is set, and none otherwise.
        if (decoding != (pb->decode_page ? 1u : 0u)) return "DECODING pages and decode_page disagree";
        if (pb->decode_page && pb->decode_page->state != PAGE_DECODING) return "decode_page not DECODING";
        for (const pb_trigger &t : pb->triggers) {
            if (!trigger_is_set(t)) {
                if (t.uncached_pages != 0) return "unset trigger with uncached pages";
                continue;
            }
            // This recomputes each set trigger's pins from its four pages starting at the window
            // start. A page counts when it exists and is neither FREE nor DECODING, and
            // uncached_pages must be four minus that count.
            u32 pinned = 0;
            for (u32 k = 0; k < 4; ++k) {
                const pb_page *p = page_from_vpos(pb, s64{t.vsong.start} + s64{k} * kDecodeSize, 1);
                if (!p || p->state == PAGE_FREE || p->state == PAGE_DECODING) continue;
                ++expected_ref[p->idx];
                ++pinned;
            }
            if (t.uncached_pages != 4 - pinned) return "trigger's uncached count disagrees with its window";
        }
        // Every page's reference count must equal the number of trigger windows that pin it.
        for (u32 i = 0; i < n; ++i) {
            if (pb->pages[i].refcnt != expected_ref[i])
                return "page " + std::to_string(i) + " has " + std::to_string(pb->pages[i].refcnt) +
                       " references, its windows " + std::to_string(expected_ref[i]);
        }
        // Pairwise comparison of every two pages that hold audio: no frame may be held twice.
        for (u32 i = 0; i < n; ++i) {
            const pb_page &a = pb->pages[i];
            if (a.state == PAGE_FREE || a.state == PAGE_DECODING) continue;
            for (u32 j = i + 1; j < n; ++j) {
                const pb_page &b = pb->pages[j];
                if (b.state != PAGE_FREE && b.state != PAGE_DECODING && range_overlap(a.vsong, b.vsong))
                    return "pages " + std::to_string(i) + " and " + std::to_string(j) + " hold the same frames";
            }
        }
        return {};
    }

    // Every page with audio holds the frames of its range.
    std::string check_contents() {
        const pb_controller *pb = d_.pb;
        for (u32 i = 0; i < pb->page_count; ++i) {
            const pb_page &p = pb->pages[i];
            if (p.state == PAGE_FREE || p.state == PAGE_DECODING) continue;
            for (u32 k = 0; k < p.vsong.len; ++k) {
                const s64 v = s64{p.vsong.start} + k;
                if (d_.unknown(v) || v >= range_end(pb->vsong)) continue;
                const u32 got = d_.dec.buffer[i * kDecodeSize + k];
                if (got != d_.expected(v))
                    return "page " + std::to_string(i) + " frame " + std::to_string(v) + " holds " + std::to_string(got);
            }
        }
        return {};
    }

    void count_events() {
        const pb_controller *pb = d_.pb;
        // All completed jump states sit at or above JUMP_COMPLETED in the enum. A completed jump
        // that lands inside an engaged loop counts as a loop jump.
        if (pb->jump_state >= JUMP_COMPLETED) {
            ++stats.jumps;
            if (pb->loop_state == LOOP_ENGAGED && point_in_range(sample_from_fracpos(pb->vpos), pb->vloop)) ++stats.loop_jumps;
        }
        if (pb->jump_state == JUMP_IMMINENT) ++stats.imminent;
        if (d_.out.signal >= PB_SIGNAL_2SEC_FROM_END && d_.out.signal <= PB_SIGNAL_30SEC_FROM_END) ++stats.signals;
        if (d_.out.signal == PB_SIGNAL_END_SONG) ++stats.song_ends;
        if (pb->buffer_state == BUFFER_UNDERRUN) ++stats.underruns;
        if (pb->audio_source == SOURCE_MAIN) ++stats.main_periods;
        // The request total is copied from the decoder, not summed per period.
        stats.requests = d_.dec.requests;
    }

    LogCapture log_;
    Deck d_;
    std::mt19937_64 rng_;
    u64 now_ = 0;
    u64 mode_until_ = 0;
    u64 stop_until_ = 0;
    int mode_ = 0;
    s64 base_ = 0;
    s64 touch_ = 0;
    bool reloading_ = false;
};

} // namespace

// The defaults are a fixed seed and one million periods, unless the environment overrides them.
TEST(PbSoak, MillionPeriods) {
    const u64 seed = env_or("PB_SOAK_SEED", 0x5EED2026);
    const u64 periods = env_or("PB_SOAK_PERIODS", 1000000);
    std::printf("pb soak: seed %#llx, %llu periods\n", static_cast<unsigned long long>(seed),
                static_cast<unsigned long long>(periods));
    Soak soak(seed);
    soak.run(periods);
    const Soak::Stats &s = soak.stats;
    std::printf("pb soak: %llu jumps (%llu in loops), %llu near-end and %llu end signals, %llu requests, "
                "%llu failed decodes, %llu songs, %llu underrun and %llu playing periods\n",
                (unsigned long long)s.jumps, (unsigned long long)s.loop_jumps, (unsigned long long)s.signals,
                (unsigned long long)s.song_ends, (unsigned long long)s.requests, (unsigned long long)s.failures,
                (unsigned long long)s.reloads, (unsigned long long)s.underruns, (unsigned long long)s.main_periods);
    // The coverage floors apply only to runs of at least 100000 periods. Shorter runs check the
    // invariants alone.
    if (periods >= 100000) {
        EXPECT_GT(s.jumps, 100u);
        EXPECT_GT(s.loop_jumps, 10u);
        EXPECT_GT(s.signals, 10u);
        EXPECT_GT(s.failures, 0u);
        EXPECT_GT(s.main_periods, periods / 4);
    }
}
