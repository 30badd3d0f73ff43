// The player between the fake engine and the recorder: tests post messages and read the trace.
#pragma once

#include "harness/fake_engine.h"
#include "harness/recorder.h"
#include "neighbours/neighbours.h"
#include "ply/ply.h"
#include "sys/dispatch/dispatch.h"
#include "sys/dispatch/dispatch_timed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <unistd.h>

class PlayerTest : public ::testing::Test {
  protected:
    static constexpr int kWaitMs = 5000;

    void SetUp() override {
        fake_library_reset();
        fake_sound_reset();
        fake_lcd_set_play_mode(0);
        recorder_start(true);
        fake_engine_start();
        ply_init();
        ASSERT_TRUE(recorder_wait("mModuleInit 4", kWaitMs));
        sync();
        recorder_clear();
    }

    void TearDown() override {
        post(mShutdownCmd, 0);
        ply_destroy();
        EXPECT_TRUE(recorder_wait("mModuleDeath 4", kWaitMs));
        fake_engine_stop();
        recorder_stop();
    }

    static void post(const msg &m) { q_put(nullptr, &m, Q_PRIORITY, Q_WAIT_FOREVER); }
    static void post(u16 name, u16 id) {
        msg m{};
        msg_stuff_sysex(&m, name, id);
        post(m);
    }
    static void postTrack(u16 name, u16 deck, u32 song, u32 entry) {
        msg m{};
        msg_stuff_track(&m, name, deck, song, entry);
        post(m);
    }
    static void postAnswer(u16 popup, u8 row, u32 data_id, u8 deck, u16 entry) {
        msg m{};
        msg_stuff_popup(&m, mPopupResponse, popup, row, data_id, nullptr, deck, entry);
        post(m);
    }

    // Returns once the player has handled everything posted before and every reply of the
    // engine already seen: it answers a clear request at once and in order. The engine's
    // replies go out through the timed dispatcher's one thread, queue by queue, so a reply the
    // recorder has may not yet be in the player's queue; the request takes the same way, behind
    // it.
    static void sync() {
        const int before = recorder_count("mConfirmClearRBox");
        msg m{};
        msg_stuff_sysex(&m, mRequestClearRBox, 0);
        q_timedput(nullptr, &m, Q_PRIORITY, 0);
        recorder_wait_count("mConfirmClearRBox", before + 1, kWaitMs);
    }

    static bool saw(const std::string &line) { return recorder_wait(line, kWaitMs); }

    // Returns: the index of the first line equal to line, or -1.
    static int indexOf(const std::string &line) {
        const auto lines = recorder_lines();
        const auto it = std::find(lines.begin(), lines.end(), line);
        return it == lines.end() ? -1 : static_cast<int>(it - lines.begin());
    }

    static std::string track(const char *name, int deck, u32 song, u32 entry) {
        return std::string(name) + " " + std::to_string(deck) + " {track_id=" + std::to_string(song) +
               " rbox_id=" + std::to_string(entry) + "}";
    }

    // Loads the song on a main deck from a new play-queue entry and starts it; returns the entry.
    u32 loadAndPlay(u16 deck, u32 song) {
        const u32 entry = db_append_rbox_entry(song);
        postTrack(mLoadReq, deck, song, entry);
        EXPECT_TRUE(saw(track("mLoadConfirm", deck, song, entry)));
        sync();
        post(mPlyBtnDwn, deck);
        EXPECT_TRUE(saw(track("mPlayConfirm", deck, song, entry)));
        sync();
        EXPECT_EQ(ply_get_dekstate(static_cast<DeckCode>(deck)), LdPlaying);
        return entry;
    }
};
