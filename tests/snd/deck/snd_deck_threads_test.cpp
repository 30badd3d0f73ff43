// Decks played with their real decoder threads: songs come out as their files hold them, a
// frame-index code passes through hot-cue jumps and a loop frame for frame, a sample deck reads
// across pinned pages, and two main decks sharing one keylock area render as with their own.
#include "snd/deck/deck_fixtures.h"

#include "codecs/decoder/decoder.h"

#include "resampler/resampler.h"
#include "snd/keylock/snd_keylock.h"
#include "snd/deck/snd_decks_internal.h"
#include "snd_deck_driver.h"
#include "snd/deck/snd_tap.h"
#include "support/tempdir.h"
#include "sys/dispatch/dispatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace {

class Dispatcher : public testing::Environment {
  public:
    void SetUp() override { dispatch_init(); }
    void TearDown() override { dispatch_destroy(); }
};
const auto *const kDispatcher = testing::AddGlobalTestEnvironment(new Dispatcher);

class SndDeckThreads : public testing::Test {
  protected:
    void TearDown() override { snddrv::songs_clear(); }
    std::string wav(const std::string &name, const std::vector<audio16> &frames) {
        const std::string path = dir_.file(name);
        EXPECT_TRUE(decktest::writeWav(path, frames));
        return path;
    }
    orvtest::TempDir dir_;
};

// Runs until the deck is audible after its count-down.
bool startPlaying(snddrv::Driver &drv, DeckCode d) {
    drv.play(d);
    return drv.run_until([&] { return drv.deck(d).info.play_countdown == 0 && drv.deck(d).pbc->audio_source == SOURCE_MAIN; });
}

// Correlation of the left channel with the file's tones played at rate (Q14): the best phase
// of each tone at its frequency x rate, found as the projection on its sine and cosine. The
// tones lie far apart, so that over the stretch taken their fits do not overlap.
double toneCorrelation(const std::vector<audio16> &got, s32 rate, const std::vector<double> &hz) {
    double fit = 0, xx = 0;
    for (std::size_t k = 0; k < got.size() / 2; ++k) xx += static_cast<double>(got[2 * k]) * got[2 * k];
    for (double f : hz) {
        const double w = 2.0 * M_PI * f * rate / 16384.0 / 44100.0;
        double xs = 0, xc = 0, ss = 0, cc = 0, sc = 0;
        for (std::size_t k = 0; k < got.size() / 2; ++k) {
            const double x = got[2 * k];
            const double sn = std::sin(w * k);
            const double cs = std::cos(w * k);
            xs += x * sn;
            xc += x * cs;
            ss += sn * sn;
            cc += cs * cs;
            sc += sn * cs;
        }
        // Least squares x = a sin + b cos; <x, a sin + b cos> is the fit's energy.
        const double det = ss * cc - sc * sc;
        const double a = (xs * cc - xc * sc) / det;
        const double b = (xc * ss - xs * sc) / det;
        fit += a * xs + b * xc;
    }
    return std::sqrt(fit / xx);
}

// Loads the song on a deck, plays it and checks what comes out: its length as the deck knows
// it (within `slackMs`), no decoder error, and a quarter second of output that is the file's
// tones at the speed played (a correlation above `least`).
void playsAsTheFileHoldsIt(const std::string &song, const std::vector<decktest::Tone> &parts, u32 lengthMs,
                           u32 slackMs, double least) {
    snddrv::songs_set({{.id = 1, .audio = song}});
    snddrv::Driver drv(DECK_A);
    ASSERT_TRUE(drv.ok());
    ASSERT_EQ(drv.load(1), 0);
    EXPECT_NEAR(drv.deck().info.msecs_len, lengthMs, slackMs);
    ASSERT_TRUE(startPlaying(drv, DECK_A));
    // Let the platter reach its speed, then take a quarter second as it plays.
    drv.lockstep = true;
    for (int k = 0; k < 200; ++k) drv.period();
    std::vector<audio16> got;
    for (int k = 0; k < 43; ++k) {
        drv.period();
        got.insert(got.end(), drv.ctx().frame[DECK_A], drv.ctx().frame[DECK_A] + 512);
    }
    EXPECT_EQ(drv.decode_errors, 0);
    // The platter's steady speed is the model's, a hair off normal: the file is compared at the
    // rate the deck plays it.
    const s32 rate = drv.deck().info.old_frame_speed;
    EXPECT_NEAR(rate, 0x4000, 0x40);
    std::vector<double> hz;
    for (const decktest::Tone &t : parts) hz.push_back(t.hz);
    const double correlation = toneCorrelation(got, rate, hz);
    std::printf("%s: %u ms, correlation %.5f\n", song.c_str(), drv.deck().info.msecs_len, correlation);
    EXPECT_GT(correlation, least);
}

// Songs play as their files hold them: a tone in a WAV file, and AAC songs at low rates, ADTS
// and MP4, whose highest scale-factor bands carry a tone of their own (at 0.36 of the rate,
// where the band edges of 11025 to 16000 Hz differ from the neighbouring rates'). 12000 Hz has
// no converter to the decks' rate, so it is not among them.
TEST_F(SndDeckThreads, SongsPlayAsTheFilesHoldThem) {
    constexpr u32 kSeconds = 4;
    const std::string tone = dir_.file("tone.wav");
    ASSERT_TRUE(decktest::writeWav(tone, decktest::sine1k(44100 * kSeconds)));
    {
        SCOPED_TRACE("wav");
        playsAsTheFileHoldsIt(tone, {{1000.0, 16384.0}}, kSeconds * 1000, 1, 0.999);
    }
    struct Case {
        const char *file;
        u32 rate;
        const char *bitrate;
        int channels;
    };
    for (const Case &c : {Case{"low.aac", 11025, "32k", 1}, Case{"low.m4a", 11025, "128k", 2},
                          Case{"low16.aac", 16000, "96k", 2}, Case{"low16.m4a", 16000, "96k", 2}}) {
        SCOPED_TRACE(c.file);
        const std::vector<decktest::Tone> parts{{1000.0, 11000.0}, {0.36 * c.rate, 6000.0}};
        const std::string source = dir_.file(std::to_string(c.rate) + ".wav");
        ASSERT_TRUE(decktest::writeWav(source, decktest::tones(c.rate * kSeconds, c.rate, parts), c.rate));
        const std::string song = decktest::makeAac(source, dir_.file(c.file), c.bitrate, c.channels);
        if (song.empty()) GTEST_SKIP() << "ffmpeg is missing";
        // The coder adds up to two frames at the ends. The converter to the decks' rate steps
        // through a 16000 Hz song in whole Q12 steps, a hair fast (0.005 %), so over the quarter
        // second the high tone drifts from the phase fitted at its nominal pitch: 0.99.
        playsAsTheFileHoldsIt(song, parts, kSeconds * 1000, 3 * 1024 * 1000 / c.rate, 0.99);
    }
}

TEST_F(SndDeckThreads, AnIndexCodePassesThroughHotCueJumpsAndALoopFrameForFrame) {
    snddrv::songs_set({{.id = 1, .audio = wav("idx.wav", decktest::indexCode(44100 * 20))}});
    snddrv::Driver drv(DECK_A);
    ASSERT_TRUE(drv.ok());
    ASSERT_EQ(drv.load(1), 0);
    snd_deck &d = drv.deck();
    ASSERT_TRUE(pb_controller_trigger_set(d.pbc, PB_TRIGGER0, 200000));
    ASSERT_TRUE(pb_controller_trigger_set(d.pbc, PB_TRIGGER1, 50000));
    pb_controller_trigger_jump(d.pbc, PB_TRIGGER0, 30000, false, false);
    ASSERT_TRUE(startPlaying(drv, DECK_A));
    const keylock *kl = d.keylock;
    std::vector<u32> targets = {200000};
    std::vector<s64> firsts; // the first frame the deck reads each period
    std::vector<s64> inside; // where a period's reads jumped
    bool armedSecond = false;
    bool looped = false;
    drv.lockstep = true;
    for (int k = 0; k < 1200; ++k) {
        drv.period();
        const u32 hw = kl->halfWidth;
        const s32 n = (kl->cur_frame_size < 0 ? -kl->cur_frame_size : kl->cur_frame_size);
        for (s32 f = 1; f < n; ++f) {
            const s64 idx = decktest::indexOf(&kl->buffer[2 * (hw + f)]);
            if (idx != decktest::indexOf(&kl->buffer[2 * (hw + f - 1)]) + 1) inside.push_back(idx);
        }
        firsts.push_back(decktest::indexOf(&kl->buffer[2 * hw]));
        const u32 pos = d.info.pos;
        if (!armedSecond && pos > 210000) {
            pb_controller_trigger_jump(d.pbc, PB_TRIGGER1, 220000, false, false);
            targets.push_back(50000);
            armedSecond = true;
        }
        if (armedSecond && !looped && pos > 60000 && pos < 65000) {
            ASSERT_TRUE(pb_controller_loop_replace(d.pbc, 70000, 80000, true));
            looped = true;
        }
    }
    // A jump inside a period lands on the loop's start (the only jump a read can cross).
    for (s64 idx : inside) EXPECT_EQ(idx, 70000);
    ASSERT_TRUE(looped);
    // A hot cue's first frame read is its target, and between jumps the reads run on. A loop
    // return fires on a period boundary, a little before the loop end, and lands as far before
    // the loop start: the reads run on as if the loop's 10000 frames were a ring (a period's
    // step, give or take the platter's hair off normal speed and the reader's rounding), so
    // that every round lasts the loop's length.
    std::size_t t = 0;
    int returns = 0;
    for (std::size_t k = 2; k < firsts.size(); ++k) {
        const s64 step = firsts[k] - firsts[k - 1];
        if (step >= 0 && step <= 300) continue;
        if (t < targets.size()) {
            EXPECT_EQ(firsts[k], targets[t]) << "jump " << t << " at period " << k;
            ++t;
            continue;
        }
        EXPECT_NEAR(firsts[k] + 10000 - firsts[k - 1], 256, 2) << "loop return at period " << k;
        EXPECT_GT(firsts[k], 70000 - 300) << "loop return at period " << k;
        EXPECT_LE(firsts[k], 70000) << "loop return at period " << k;
        ++returns;
    }
    EXPECT_EQ(t, targets.size());
    EXPECT_GE(returns, 2);
}

TEST_F(SndDeckThreads, ASampleDeckReadsAcrossPinnedPages) {
    snddrv::songs_set({{.id = 1, .audio = wav("idx.wav", decktest::indexCode(44100 * 10))}});
    snddrv::Driver drv(DECK_S1);
    ASSERT_TRUE(drv.ok());
    drv.lockstep = true;
    ASSERT_EQ(drv.load(1), 0);
    snd_deck &d = drv.deck();
    // Hot cues ahead pin pages of their own, so the played stretch is not one run of memory.
    for (auto [t, pos] :
         {std::pair{PB_TRIGGER0, 20000u}, std::pair{PB_TRIGGER1, 60000u}, std::pair{PB_TRIGGER2, 100000u}})
        ASSERT_TRUE(pb_controller_trigger_set(d.pbc, t, pos));
    ASSERT_TRUE(startPlaying(drv, DECK_S1));
    // A tap records the same frames for tools.
    snd_tap *tap = snd_tap_new(700 * 256);
    ASSERT_NE(tap, nullptr);
    snd_tap_attach(DECK_S1, SND_TAP_DECK, tap);
    s64 next = -1;
    for (int k = 0; k < 700; ++k) {
        drv.period();
        const audio16 *frame = drv.ctx().frame[DECK_S1];
        for (int f = 0; f < 256; ++f) {
            const s64 idx = decktest::indexOf(&frame[2 * f]);
            if (next >= 0) {
                ASSERT_EQ(idx, next) << "period " << k << " frame " << f;
            }
            next = idx + 1;
        }
    }
    EXPECT_GT(next, 150000); // past the pinned positions
    snd_tap_attach(DECK_S1, SND_TAP_DECK, nullptr);
    std::vector<audio16> tapped(2 * 700 * 256);
    ASSERT_EQ(snd_tap_take(tap, tapped.data(), 700 * 256), 700u * 256);
    EXPECT_EQ(snd_tap_take(tap, tapped.data(), 1), 0u);
    EXPECT_EQ(snd_tap_dropped(tap), 0u);
    for (u32 f = 1; f < 700 * 256; ++f)
        ASSERT_EQ(decktest::indexOf(&tapped[2 * f]), decktest::indexOf(&tapped[2 * f - 2]) + 1);
    EXPECT_EQ(decktest::indexOf(&tapped[2 * (700 * 256 - 1)]), next - 1);
    snd_tap_destroy(tap);
}

TEST_F(SndDeckThreads, MainDecksRenderAlikeWithTheSharedKeylockArea) {
    const std::vector<audio16> tone = decktest::sine1k(44100 * 5);
    std::vector<audio16> other = decktest::indexCode(44100 * 5);
    snddrv::songs_set(
        {{.id = 1, .audio = wav("tone.wav", tone)}, {.id = 2, .audio = wav("other.wav", other)}});
    std::vector<audio16> outs[2];
    for (int shared = 0; shared < 2; ++shared) {
        snddrv::Driver drv({DECK_A, DECK_B});
        ASSERT_TRUE(drv.ok());
        drv.lockstep = true;
        std::vector<audio16> area;
        audio16 *own[2] = {drv.deck(DECK_A).keylock->buffer, drv.deck(DECK_B).keylock->buffer};
        if (shared == 1) {
            area.assign(2 * std::size_t{drv.deck(DECK_A).keylock->len}, 0);
            for (DeckCode dk : {DECK_A, DECK_B}) {
                snd_deck &d = drv.deck(dk);
                d.keylock->buffer = area.data();
                resampler_setBuffer(d.resampler, 0, 0, d.keylock->buffer, d.keylock->len);
                d.resampler->iAPtr = static_cast<s32>(d.keylock->len);
            }
        }
        ASSERT_EQ(drv.load(DECK_A, 1), 0);
        ASSERT_EQ(drv.load(DECK_B, 2), 0);
        snd_keylock_enable(drv.deck(DECK_A).keylock, true);
        drv.deck(DECK_A).info.slider_amount = FRAC_ONE + FRAC_ONE / 20; // keylock at work
        // Both buffers filled before the start, so that both runs start alike however long
        // the loads took.
        for (int k = 0; k < 500; ++k) drv.period();
        drv.play(DECK_A);
        drv.play(DECK_B);
        for (int k = 0; k < 600; ++k) {
            drv.period();
            for (DeckCode dk : {DECK_A, DECK_B}) {
                const audio16 *f = drv.ctx().frame[dk];
                outs[shared].insert(outs[shared].end(), f, f + 512);
            }
        }
        if (shared == 1) {
            // Give the decks their own buffers back before they are freed.
            for (DeckCode dk : {DECK_A, DECK_B}) drv.deck(dk).keylock->buffer = own[dk];
        }
    }
    ASSERT_EQ(outs[0].size(), outs[1].size());
    const auto diff = std::mismatch(outs[0].begin(), outs[0].end(), outs[1].begin());
    EXPECT_TRUE(diff.first == outs[0].end())
        << "first difference at sample " << (diff.first - outs[0].begin());
}

// The frames the decoder front end delivers for a song at 44100 Hz, read to its end. In
// build-seek-table mode (seek_path not empty) it delivers none and writes the song's seek-table
// file, as the analysis's first pass writes it.
u64 framesOf(const std::string &path, const std::string &seek_path = "") {
    const bool build = !seek_path.empty();
    decoder_struct *d = decoder_new(44100, 1, 2048);
    if (d == nullptr) return 0;
    u64 frames = 0;
    if (decoder_open(d, path.c_str(), build ? DECODER_MODE_BUILDSEEK : DECODER_MODE_DECODE,
                     build ? seek_path.c_str() : nullptr, build ? 1 : 0, SRC_QUALITY_MID) == 0) {
        std::vector<audio16> block(2 * 2048);
        for (;;) {
            s32 n = 2048;
            const int err = decoder_getSample(d, block.data(), &n);
            frames += n > 0 ? static_cast<u64>(n) : 0;
            if (err != 0) break;
        }
        decoder_close(d);
    }
    decoder_destroy(d);
    return frames;
}

// A song loaded on a main deck before its analysis: its length is exact where the file tells it
// (a WAV, an MP3 of varying bit rate by its frame headers, an ADTS stream by its frames), else
// the reader's estimate (a stream longer than the open's walk over its frames). When the
// analysis arrives (its seek table, the refresh the engine hands on), the deck takes the exact
// length at once, reported ahead of the analysis; a length that is already exact is not
// reported again.
TEST_F(SndDeckThreads, AnAnalysisReachingALoadedDeckReportsTheExactLength) {
    const std::string tone = wav("tone.wav", decktest::sine1k(44100 * 8));
    const std::string vbr = dir_.file("vbr.mp3");
    const std::string adts = dir_.file("tone.aac");
    if (orvtest::runTool({"lame", "--quiet", "-V", "2", tone, vbr}) != 0 ||
        orvtest::runTool({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", tone, "-c:a", "aac", "-b:a",
                          "128k", "-f", "adts", adts}) != 0)
        GTEST_SKIP() << "lame or ffmpeg is missing";
    struct Case {
        const char *name;
        std::string audio;
        bool stream;   // an MP3 or AAC stream: its analysis brings a seek table
        bool reported; // its length before the analysis is an estimate
    };
    // The ADTS stream again and again, past what the open walks: its length is estimated.
    const std::string longAdts = dir_.file("long.aac");
    {
        const std::vector<unsigned char> once = orvtest::readFileBytes(adts);
        std::vector<unsigned char> many;
        while (many.size() <= (9u << 20)) many.insert(many.end(), once.begin(), once.end());
        orvtest::writeFileBytes(longAdts, many);
    }
    for (const Case &c : {Case{"vbr mp3", vbr, true, false}, Case{"adts", adts, true, false},
                          Case{"long adts", longAdts, true, true}, Case{"wav", tone, false, false}}) {
        SCOPED_TRACE(c.name);
        snddrv::songs_set({{.id = 1, .audio = c.audio}});
        snddrv::Driver drv(DECK_A);
        ASSERT_TRUE(drv.ok());
        ASSERT_EQ(drv.load(1), 0);
        drv.lockstep = true;
        for (int k = 0; k < 300; ++k) drv.period();
        const u32 exact = static_cast<u32>(framesOf(c.audio));
        const u32 before = drv.deck().info.msecs_len;
        EXPECT_EQ(before != snd_msecs_from_samples(exact), c.reported) << before;

        // A WAV file needs no seek table: its record names one that is never read.
        const std::string seek = dir_.file(std::string(c.name) + ".sek");
        if (c.stream) {
            framesOf(c.audio, seek);
            ASSERT_TRUE(std::filesystem::exists(seek));
        }
        snddrv::songs_set({{.id = 1, .audio = c.audio, .seek = seek}});
        msg refresh{};
        msg_stuff_track(&refresh, mRefreshOnAnalyzed, 0, 1, 0);
        const std::size_t seen = drv.replies.size();
        ASSERT_TRUE(snd_decoder_post(&drv.deck().dctx, &refresh));
        std::vector<u16> names;
        ASSERT_TRUE(drv.run_until([&] {
            names.clear();
            for (std::size_t i = seen; i < drv.replies.size(); ++i)
                names.push_back(msg_get_name(&drv.replies[i]));
            return std::find(names.begin(), names.end(), mSongAnalysisSet) != names.end();
        }));
        drv.period();
        EXPECT_EQ(drv.deck().info.msecs_len, snd_msecs_from_samples(exact));
        const auto reported = std::find(names.begin(), names.end(), mSongLengthChanged);
        EXPECT_EQ(reported != names.end(), c.reported);
        if (c.reported) {
            EXPECT_LT(reported, std::find(names.begin(), names.end(), mSongAnalysisSet));
        }
    }
}

} // namespace
