// The decks' status for other threads: the published record and the queries on it, the
// try-lock that never makes the audio thread wait, the time display, the decoder error texts
// and the tempo sync calculation.
#include "snd/engine/snd_context.h"
#include "snd/msgs/snd_msgs.h"
#include "snd/msgs/snd_query.h"
#include "support/runtool.h"
#include "support/tempdir.h"
#include "sys/msg/translate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

// Reads the global engine record directly; the tests write a deck's working fields and then read
// them back only through the queries, which see the published snapshot.
snd_deck &deck(DeckCode d) {
    return snd_main_context.deck[d];
}

// The engine record's decks back to empty, with ids; no processing objects are needed here.
class SndStatus : public testing::Test {
  protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    // Runs before and after each test, so every test and any later suite starts with empty decks;
    // the closing publish matters because the queries read the snapshot, which would otherwise
    // keep the previous test's values.
    static void clear() {
        for (u8 d = 0; d < SND_DECK_COUNT; ++d) {
            snd_deck &dk = snd_main_context.deck[d];
            dk.id = d;
            dk.track_id = 0;
            dk.bpm = 0.0f;
            dk.start = snd_deck_init{};
            dk.info = snd_deck_info{};
            dk.dctx.loaded.store(false);
        }
        snd_api_update_info(&snd_main_context);
    }
    // A deck counts as holding a song here through a track id and the decoder's loaded flag alone;
    // no audio or controller is involved.
    static void load(DeckCode d, u32 track) {
        deck(d).track_id = track;
        deck(d).dctx.loaded.store(true);
    }
};

// While a seek is active, the seek target replaces the position. Remaining is length minus that
// position, floored at 0: in the second case 5000 - 3000 = 2000, and in the third 5000 - 7000
// gives 0.
TEST_F(SndStatus, PositionAndRemainingFollowAFastSeek) {
    const struct {
        bool seek;
        u32 pos;
        u32 seek_pos;
        u32 len;
        s32 position;
        s32 remaining;
    } cases[] = {
        {false, 1000, 0, 5000, 1000, 4000},
        {true, 1000, 3000, 5000, 3000, 2000},
        {true, 1000, 7000, 5000, 7000, 0}, // a seek past the end leaves nothing, not a wrap
        {false, 6000, 0, 5000, 6000, 0},
    };
    for (const auto &c : cases) {
        load(DECK_B, 9);
        deck(DECK_B).info.msecs_pos = c.pos;
        deck(DECK_B).info.msecs_len = c.len;
        deck(DECK_B).info.seek_active = c.seek;
        deck(DECK_B).info.seek_pos = c.seek_pos;
        // The queries below read the published copy, so the working fields only count after this
        // call.
        snd_api_update_info(&snd_main_context);
        s32 position = -1;
        s32 length = -1;
        s32 remaining = -1;
        ASSERT_EQ(snd_get_song_position(DECK_B, &position, &length), 0);
        EXPECT_EQ(position, c.position);
        EXPECT_EQ(length, static_cast<s32>(c.len));
        ASSERT_EQ(snd_get_song_remaining(DECK_B, &remaining), 0);
        EXPECT_EQ(remaining, c.remaining) << c.pos << " " << c.seek_pos;
    }
}

// An empty deck answers -2 and leaves the caller's outputs as they were. Its triggers read as all
// ones, and an invalid deck code gets the same -2.
TEST_F(SndStatus, AnEmptyDeckAnswersAsEmpty) {
    s32 position = 123;
    EXPECT_EQ(snd_get_song_position(DECK_A, &position, nullptr), -2);
    EXPECT_EQ(position, 123);
    s32 remaining = 0;
    EXPECT_EQ(snd_get_song_remaining(DECK_A, &remaining), -2);
    EXPECT_EQ(snd_get_song_remaining(DECK_A, nullptr), 0);
    EXPECT_EQ(snd_get_loop_state(DECK_A), LOOP_OFF);
    EXPECT_EQ(snd_get_trigger_position(DECK_A, PB_TRIGGER_CUE), 0xFFFFFFFFu);
    EXPECT_EQ(snd_get_start_bpm(DECK_A), 0.0f);
    snd_deck_api_info info{};
    info.msecs_pos = 5;
    // The full record is overwritten even for an empty deck, which is why the 5 written above
    // comes back as 0.
    snd_get_deck_info(DECK_A, &info);
    EXPECT_FALSE(info.song_loaded);
    EXPECT_EQ(info.msecs_pos, 0u);
    EXPECT_EQ(snd_get_song_position(DECK_INVALID, nullptr, nullptr), -2);
}

TEST_F(SndStatus, PublishedFields) {
    load(DECK_A, 4);
    // The published target speed is the target times the pitch: -1 × 1.1 = -1.1, which is also
    // what snd_get_speed reports.
    deck(DECK_A).info.target_speed = -FRAC_ONE;
    deck(DECK_A).info.pitch_speed = FRAC_ONE + FRAC_ONE / 10;
    deck(DECK_A).info.pb_speed = 0x800000; // half speed forward
    deck(DECK_A).bpm = 124.0f;
    deck(DECK_A).start.bpm = 120.0f;
    snd_api_update_info(&snd_main_context);
    snd_deck_api_info info{};
    snd_get_deck_info(DECK_A, &info);
    ASSERT_TRUE(info.song_loaded);
    EXPECT_EQ(info.track_id, 4u); // the song the record speaks of
    EXPECT_NEAR(info.target_speed, -1.1f, 1e-5f);
    EXPECT_FLOAT_EQ(info.actual_speed, 0.5f);
    EXPECT_TRUE(std::isnan(info.beat_pos)); // no analysis held
    EXPECT_EQ(info.bpm, 124.0f);
    EXPECT_EQ(snd_get_start_bpm(DECK_A), 120.0f);
    EXPECT_NEAR(snd_get_speed(DECK_A), -1.1f, 1e-5f);
    for (u32 t : info.triggers) EXPECT_EQ(t, 0xFFFFFFFFu);
    // Busy is 1 while deck A's playback speed is above standing. The same deck at 1/512 speed
    // drops it to 0 below.
    EXPECT_EQ(snd_get_busy(), 1);
    deck(DECK_A).info.pb_speed = 0x8000; // 1/512 of normal speed is standing
    snd_api_update_info(&snd_main_context);
    EXPECT_EQ(snd_get_busy(), 0);
}

// A loop that has a start but no end exposes only its start. The end reads -1 and the length 0
// even though the record holds 2500 and 2 beats. The return value repeats the state.
TEST_F(SndStatus, LoopWithOnlyAStart) {
    load(DECK_A, 4);
    snd_api_update_info(&snd_main_context);
    // The record as the audio thread would publish a loop waiting for its end.
    pthread_mutex_lock(&deck(DECK_A).api_info_lock);
    // Written under the deck's lock, the way the audio thread writes the record.
    deck(DECK_A).api_info.loop_state = LOOP_GOT_START_NEED_END;
    deck(DECK_A).api_info.triggers[PB_LOOP_START] = 1500;
    deck(DECK_A).api_info.triggers[PB_LOOP_END] = 2500;
    deck(DECK_A).api_info.loop_length_beats = 2.0f;
    pthread_mutex_unlock(&deck(DECK_A).api_info_lock);
    pb_loop_state state = LOOP_OFF;
    s32 start = 0;
    s32 end = 0;
    float length = 9.0f;
    EXPECT_EQ(snd_get_loop(DECK_A, &state, &start, &end, &length), LOOP_GOT_START_NEED_END);
    EXPECT_EQ(state, LOOP_GOT_START_NEED_END);
    EXPECT_EQ(start, 1500);
    EXPECT_EQ(end, -1);
    EXPECT_EQ(length, 0.0f);
}

// A reader that holds a deck's lock: the audio thread's publishing skips that deck without
// waiting and publishes the others; the deck catches up once the lock is free.
TEST_F(SndStatus, AHeldLockSkipsTheDeckWithoutWaiting) {
    load(DECK_A, 1);
    load(DECK_B, 2);
    std::atomic<int> stage{0};
    // The reader holds deck A's lock until the main thread moves stage to 2. The stage handshake
    // makes sure the lock is held before the publish runs.
    std::thread reader([&] {
        pthread_mutex_lock(&deck(DECK_A).api_info_lock);
        stage.store(1);
        while (stage.load() != 2) std::this_thread::yield();
        pthread_mutex_unlock(&deck(DECK_A).api_info_lock);
    });
    while (stage.load() != 1) std::this_thread::yield();
    deck(DECK_A).info.msecs_pos = 1111;
    deck(DECK_B).info.msecs_pos = 2222;
    snd_api_update_info(&snd_main_context); // returns while the reader still holds A's lock
    EXPECT_EQ(deck(DECK_B).api_info.msecs_pos, 2222u);
    // Deck A's published record keeps its old value while the lock is taken elsewhere; deck B is
    // published anyway.
    EXPECT_NE(deck(DECK_A).api_info.msecs_pos, 1111u);
    stage.store(2);
    reader.join();
    // With the lock free, the next publish brings deck A up to date.
    snd_api_update_info(&snd_main_context);
    s32 position = 0;
    ASSERT_EQ(snd_get_song_position(DECK_A, &position, nullptr), 0);
    EXPECT_EQ(position, 1111);
}

// Times are rounded to the nearest whole second before splitting. For example, 59500 ms becomes 60
// s and reads 0:01:00, 3599500 ms becomes 1:00:00, and 7325400 ms becomes 7325 s, or 2 h 2 min 5
// s.
TEST(SndTimeDisplay, RoundsToTheNearestSecond) {
    const struct {
        u32 ms;
        u32 h, m, s;
    } cases[] = {
        {0, 0, 0, 0},          {59499, 0, 0, 59},      {59500, 0, 1, 0},       {3599499, 0, 59, 59},
        {3599500, 1, 0, 0},    {3600000, 1, 0, 0},     {7325400, 2, 2, 5},     {61500, 0, 1, 2},
    };
    for (const auto &c : cases) {
        u32 h = 99, m = 99, s = 99;
        snd_millisecs_to_hourminsecs(c.ms, &h, &m, &s);
        EXPECT_EQ(h, c.h) << c.ms;
        EXPECT_EQ(m, c.m) << c.ms;
        EXPECT_EQ(s, c.s) << c.ms;
    }
}

// Each known code has its own text and a recoverability flag, and -99 has an entry of its own. An
// unlisted code such as -25 gets a generic text and counts as recoverable, with a line printed to
// stderr.
TEST(SndDecoderErrors, TextsAndRecoverability) {
    const struct {
        int err;
        const char *text;
        bool recoverable;
    } cases[] = {
        {0, "Unknown song error.", true},
        {-1, "Unexpected end of file message.", true},
        {-3, "Song is corrupt.", false},
        {-4, "Something went wrong while reading the song.", true},
        {-14, "Song's sample rate is not supported.", false},
        {-99, "There was a problem playing the song, and the cause could not be determined.", false},
    };
    for (const auto &c : cases) {
        EXPECT_STREQ(snd_decoder_error_explain(c.err), c.text);
        EXPECT_EQ(snd_decoder_error_recoverable(c.err), c.recoverable) << c.err;
    }
    EXPECT_STREQ(snd_decoder_error_explain(-25), "Unrecognized song error code.");
    // Captures stderr so the exact line printed for the unlisted code can be compared.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(snd_decoder_error_recoverable(-25));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "BUG: No entry for whether decoder error number -25 is recoverable.\n");
}

// The texts come through the program's one translation helper, so they follow the language
// setting like the interface's own.
TEST(SndDecoderErrors, TextsFollowTheLanguage) {
    orvtest::TempDir dir;
    const std::string po = dir.file("fr.po");
    {
        std::ofstream f(po);
        // A catalogue translating only two of the texts, so the test can see both a translated
        // text and the fallback for one with no entry.
        f << "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
             "msgid \"Song is corrupt.\"\nmsgstr \"Le titre est endommagé.\"\n\n"
             "msgid \"Unrecognized song error code.\"\nmsgstr \"Code d'erreur non reconnu.\"\n";
    }
    std::filesystem::create_directories(dir.path() / "fr" / "LC_MESSAGES");
    // Compiles the catalogue under the fr/LC_MESSAGES layout for the deckhost domain. The test
    // needs msgfmt to be runnable.
    ASSERT_EQ(orvtest::runTool({"msgfmt", "-o", dir.file("fr/LC_MESSAGES/deckhost.mo"), po}), 0);
    // gettext ignores LANGUAGE under the C locale.
    const std::string messages = std::setlocale(LC_MESSAGES, nullptr);
    // Skips when the system lacks this locale, since the translation lookup depends on it.
    if (std::setlocale(LC_MESSAGES, "en_US.utf8") == nullptr) GTEST_SKIP() << "no en_US.utf8 locale";
    sys_bind_text_domain(dir.path().c_str());
    // Language 1 is expected to serve the catalogue written above.
    ASSERT_TRUE(sys_set_language(1));
    EXPECT_STREQ(snd_decoder_error_explain(-3), "Le titre est endommagé.");
    EXPECT_STREQ(snd_decoder_error_explain(-25), "Code d'erreur non reconnu.");
    // A text with no entry in the catalogue falls back to the English text.
    EXPECT_STREQ(snd_decoder_error_explain(-4), "Something went wrong while reading the song."); // no entry
    ASSERT_TRUE(sys_set_language(0));
    EXPECT_STREQ(snd_decoder_error_explain(-3), "Song is corrupt.");
    // Language number 4 is rejected with false.
    EXPECT_FALSE(sys_set_language(4));
    // Clears the environment variables and restores the saved locale, so later tests get English
    // texts.
    unsetenv("LANGUAGE");
    unsetenv("LANG");
    std::setlocale(LC_MESSAGES, messages.c_str());
}

// Reuses the empty-deck reset of SndStatus.
class SndSyncCheck : public SndStatus {};

// Deck A is synced to deck B, and the result is the chosen tempo ratio times B's pitch. 128 over
// 64 gives exactly double, which counts as ratio 1. For 140 over 90, 140/90 = 1.556 is out of the
// 0.75–1.25 range, but 140/180 = 0.7778 fits. For 120 over 128 the ratio is 0.9375.
TEST_F(SndSyncCheck, SpeedForTheNearestTempoRatio) {
    const struct {
        float ref_bpm;
        float bpm;
        frac_t ref_pitch;
        double ratio; // of the reference's pitch; 0: no sync
    } cases[] = {
        {128.0f, 64.0f, FRAC_ONE, 1.0},
        {140.0f, 90.0f, FRAC_ONE, 0.7777778},
        {120.0f, 128.0f, FRAC_ONE, 0.9375},
        {128.0f, 120.0f, 0, 0.0}, // the reference stands (widest range, slider down)
    };
    for (const auto &c : cases) {
        load(DECK_A, 1);
        load(DECK_B, 2);
        deck(DECK_B).bpm = c.ref_bpm;
        deck(DECK_A).bpm = c.bpm;
        deck(DECK_B).info.pitch_speed = c.ref_pitch;
        // The pitch range of the deck being synced; a ratio outside it is not used as is.
        deck(DECK_A).info.min_speed = 0.75f;
        deck(DECK_A).info.max_speed = 1.25f;
        bool jump = true;
        const frac_t speed = snd_sync_check(DECK_A, false, &jump);
        EXPECT_NEAR(speed, c.ratio * c.ref_pitch, 1.0) << c.ref_bpm << " " << c.bpm;
        EXPECT_FALSE(jump); // neither deck holds a grid
    }
}

TEST_F(SndSyncCheck, OutsideThePitchRange) {
    load(DECK_A, 1);
    load(DECK_B, 2);
    deck(DECK_B).bpm = 130.0f;
    deck(DECK_A).bpm = 120.0f;
    deck(DECK_A).info.min_speed = 0.95f;
    deck(DECK_A).info.max_speed = 1.05f;
    bool jump = true;
    // 130/120 = 1.083 is above 1.05, so the result is clamped to the top of the range, in units of
    // 1048576.
    EXPECT_EQ(snd_sync_check(DECK_A, false, &jump), static_cast<frac_t>(1.05f * 1048576.0f));
    // With the second argument true, the same out-of-range case gives 0 instead of the clamped
    // edge.
    EXPECT_EQ(snd_sync_check(DECK_A, true, &jump), 0);
    // A reference deck with no track gives 0.
    deck(DECK_B).track_id = 0;
    EXPECT_EQ(snd_sync_check(DECK_A, false, &jump), 0);
}

} // namespace
