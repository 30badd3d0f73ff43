// Engine start-up and teardown on the simulated card: the decks as built, every failure path
// (its line, -1, nothing left running), the on-chip placement, and the audio thread's device
// recovery.
#include "snd/snd.h"
#include "snd/engine/snd_main.h"
#include "platform/pcm/pcm_sim.h"
#include "snd/keylock/snd_keylock.h"
#include "snd/pcm/snd_pcm_support.h"
#include "sys/dispatch/dispatch.h"
#include "sys/proc/globals.h"

#include <gtest/gtest.h>

#include <chrono>
#include <dirent.h>
#include <thread>
#include <unistd.h>

namespace {

// Counts the entries of /proc/self/task that do not start with '.', which skips "." and ".." and
// leaves one entry per thread of this process; it returns 0 if the directory cannot be opened.
int threadCount() {
    int n = 0;
    if (DIR *d = opendir("/proc/self/task")) {
        while (dirent *e = readdir(d)) n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

// A global test environment, so dispatch_init runs once before every test in the binary and
// dispatch_destroy once after all of them, rather than once per test.
class Dispatcher : public testing::Environment {
  public:
    void SetUp() override { dispatch_init(); }
    void TearDown() override { dispatch_destroy(); }
};
const auto *const kDispatcher = testing::AddGlobalTestEnvironment(new Dispatcher);

// Waits (at most 20 s) until the audio thread has run n periods or ended.
bool runPeriods(s64 n) {
    // There are 20000 rounds of at least 1 ms each, giving the 20 s limit. A false result means
    // either that the thread ended or that time ran out, and callers cannot tell these apart.
    for (int i = 0; i < 20000; ++i) {
        if (snd_main_context.frame_count.load() >= n) return true;
        if (snd_realtime_ended()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// A fixture built on sndtest::Devices: each test picks its simulated playback and capture devices
// through overrides_, and it compares the thread count after teardown against the baseline taken
// in SetUp.
class SndMain : public sndtest::Devices {
  protected:
    void SetUp() override {
        Devices::SetUp();
        // The simulated card's own thread lives as long as the process, like the card: it is
        // there before the count, which is the engine's.
        pcm_sim_sync();
        threads_ = threadCount();
    }
    // The device strings start with "sim:" followed by options that the tests use: pace,
    // fail=open/link/prepare, link=ok/enosys and xrun_at.
    void devices(const std::string &playback, const std::string &capture) {
        overrides_.set("DECKHOST_PCM_PLAYBACK", playback);
        overrides_.set("DECKHOST_PCM_CAPTURE", capture);
    }
    // snd_init with its standard output (the engine's printed and logged lines).
    int init(std::string *out) {
        // Capture starts before snd_init, so every line printed during start-up lands in *out,
        // whether the call succeeds or fails.
        testing::internal::CaptureStdout();
        const int rc = snd_init();
        *out = testing::internal::GetCapturedStdout();
        return rc;
    }
    // Returns whatever teardown printed, so callers can ignore it or inspect it.
    std::string destroy() {
        testing::internal::CaptureStdout();
        snd_destroy();
        return testing::internal::GetCapturedStdout();
    }
    int threads_ = 0;
};

TEST_F(SndMain, TheDecksAfterStartUp) {
    devices("sim:pace=0", "sim:pace=0");
    std::string out;
    ASSERT_EQ(init(&out), 0) << out;
    // Start-up must report seven decoder threads, numbered 1 through 7, each on its own line.
    for (int d = 1; d <= 7; ++d)
        EXPECT_NE(out.find("Created decoder thread #" + std::to_string(d) + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Created realtime audio thread\n"), std::string::npos);
    for (const snd_deck &deck : snd_main_context.deck) {
        SCOPED_TRACE(static_cast<int>(deck.id));
        EXPECT_EQ(deck.info.play_countdown, -1);
        EXPECT_EQ(deck.track_id, 0u);
        ASSERT_NE(deck.pbc, nullptr);
        EXPECT_EQ(deck.pbc->page_count, 48u);
        EXPECT_TRUE(deck.start.allow_jumps);
        EXPECT_EQ(deck.info.slider_abs_amount, 127);
        EXPECT_EQ(deck.info.slider_amount, FRAC_ONE);
        // Only decks up to DECK_B get the turntable, resampler, keylock, gain, equalizer and
        // effects; on every other deck each of these must be null, and wav_deck must be set
        // exactly for S1 through S4.
        const bool main = deck.id <= DECK_B;
        EXPECT_EQ(deck.tt != nullptr, main);
        EXPECT_EQ(deck.resampler != nullptr, main);
        EXPECT_EQ(deck.keylock != nullptr, main);
        EXPECT_EQ(deck.gain_control != nullptr, main);
        EXPECT_EQ(deck.eq != nullptr, main);
        EXPECT_EQ(deck.fx != nullptr, main);
        EXPECT_EQ(deck.wav_deck, deck.id >= DECK_S1 && deck.id <= DECK_S4);
    }
    EXPECT_TRUE(snd_main_context.global_beat_snap);
    // Fifty periods show that the audio thread really runs. After teardown, the thread count back
    // at the baseline means every engine thread was joined, and dac[0] and adc[0] are cleared.
    EXPECT_TRUE(runPeriods(50));
    destroy();
    EXPECT_EQ(threadCount(), threads_);
    EXPECT_EQ(snd_main_context.dac[0], nullptr);
    EXPECT_EQ(snd_main_context.adc[0], nullptr);
}

TEST_F(SndMain, VerboseTellsTheDeckBuffer) {
    devices("sim:pace=0", "sim:pace=0");
    verbose = true;
    std::string out;
    ASSERT_EQ(init(&out), 0) << out;
    destroy();
    // rfind at position 0 checks that the buffer line is the very first output. Its numbers agree
    // with each other: 768 × 256 = 196608, and 196608 / 44100 = 4.458231.
    EXPECT_EQ(out.rfind("buffer = 768 frames, 196608 samples, 4.458231 seconds\n", 0), 0u) << out;
}

TEST_F(SndMain, EachFailedStepPrintsItsLineUndoesTheRestAndLeavesNoThread) {
    // A case fails start-up in one of two ways: by arming an engine fault (SND_FAULT_DECK_ALLOC on
    // deck 3, or SND_FAULT_MIXER), or by giving a device option that makes the simulated card
    // fail, with SND_FAULT_NONE and -1.
    const struct {
        const char *what;
        std::string playback, capture;
        snd_fault fault;
        int deck;
        std::string line;
    } cases[] = {
        {"deck 3", "sim:pace=0", "sim:pace=0", SND_FAULT_DECK_ALLOC, 3, "Can't create audio track\n"},
        {"playback", "sim:fail=open", "sim:pace=0", SND_FAULT_NONE, -1, "Failed to configure DAC 1\n"},
        {"capture", "sim:pace=0", "sim:fail=open", SND_FAULT_NONE, -1, "Failed to configure ADC 1\n"},
        {"link", "sim:pace=0", "sim:fail=link", SND_FAULT_NONE, -1, "PCM link error: Input/output error\n"},
        {"mixer", "sim:pace=0", "sim:pace=0", SND_FAULT_MIXER, -1, "Failed to create mixer\n"},
    };
    // All cases run in one process, one after another. Anything a failed start-up left allocated
    // or running would show up here or break the next case.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        devices(c.playback, c.capture);
        snd_fault_arm(c.fault, c.deck);
        std::string out;
        EXPECT_EQ(init(&out), -1);
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
        // Every failure must come before the realtime audio thread is created, so there is never a
        // running thread to stop.
        EXPECT_EQ(out.find("Created realtime audio thread"), std::string::npos);
        EXPECT_EQ(threadCount(), threads_);
        EXPECT_EQ(snd_main_context.dac[0], nullptr);
        EXPECT_EQ(snd_main_context.mixer, nullptr);
        for (const snd_deck &deck : snd_main_context.deck) EXPECT_EQ(deck.buffer.audio, nullptr);
    }
}

// A link that fails with ENOSYS is not fatal. Start-up goes on with the devices unlinked and says
// so, and the thread must still run 100 periods.
TEST_F(SndMain, SoftwareDevicesThatCannotLinkRunUnlinked) {
    devices("sim:pace=0,link=enosys", "sim:pace=0,link=enosys");
    std::string out;
    ASSERT_EQ(init(&out), 0) << out;
    EXPECT_NE(out.find("PCM link error: Function not implemented (continuing unlinked)\n"), std::string::npos) << out;
    EXPECT_TRUE(runPeriods(100));
    destroy();
}

TEST_F(SndMain, AnUnderrunIsRecoveredAndTheThreadGoesOn) {
    // The test is run both linked and unlinked. Only playback underruns, at period 100, and the
    // thread must recover, reach 300 periods and still be running.
    for (const char *link : {"ok", "enosys"}) {
        SCOPED_TRACE(link);
        const std::string opts = std::string("sim:pace=0,link=") + link;
        devices(opts + ",xrun_at=100", opts);
        std::string out;
        testing::internal::CaptureStdout();
        // Capture spans the whole run up to teardown because the audio thread's lines can arrive
        // at any moment.
        ASSERT_EQ(snd_init(), 0);
        EXPECT_TRUE(runPeriods(300));
        EXPECT_TRUE(snd_realtime_running());
        snd_destroy();
        out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.find("recovery failed"), std::string::npos) << out;
    }
}

TEST_F(SndMain, AFailedRecoveryEndsTheThreadWithItsLine) {
    devices("sim:pace=0,link=ok,xrun_at=100,fail=prepare", "sim:pace=0,link=ok");
    // The thread's lines reach standard output through the log ring's printer, at any time.
    testing::internal::CaptureStdout();
    ASSERT_EQ(snd_init(), 0);
    // Recovery fails on prepare, so the thread ends before 1000 periods. A frame count below 110
    // shows it stopped soon after the underrun at 100.
    EXPECT_FALSE(runPeriods(1000));
    EXPECT_TRUE(snd_realtime_ended());
    EXPECT_LT(snd_main_context.frame_count.load(), 110);
    snd_destroy();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("XRUN/SUSPEND recovery failed: "), std::string::npos) << out;
    // A thread that ended on its own still leaves no thread behind once snd_destroy has run.
    EXPECT_EQ(threadCount(), threads_);
}

// As root the audio thread keeps its real-time scheduling; the worst lateness is reported, never
// judged (a loaded machine may be late).
TEST_F(SndMain, AsRootTheAudioThreadRunsRealTimeAndTellsItsWorstLateness) {
    if (geteuid() != 0) GTEST_SKIP() << "real-time scheduling needs root";
    overrides_.set("DECKHOST_RT_SCHED", "1");
    devices("sim:pace=1", "sim:pace=1");
    testing::internal::CaptureStdout();
    ASSERT_EQ(snd_init(), 0);
    EXPECT_TRUE(runPeriods(172)); // one second
    int policy = -1;
    sched_param param{};
    // The policy and the card statistics are read before snd_destroy, while rtThread still exists
    // and dac[0] is not yet null.
    ASSERT_EQ(pthread_getschedparam(snd_main_context.rtThread, &policy, &param), 0);
    pcm_sim_stats stats{};
    ASSERT_EQ(pcm_sim_stats_get(snd_main_context.dac[0]->handle, &stats), 0);
    snd_destroy();
    // Captured output is discarded so that the printf below reaches the real standard output.
    testing::internal::GetCapturedStdout();
    // A container may refuse the policy even to root; the thread then runs normally.
    if (policy == SCHED_FIFO) {
        EXPECT_EQ(param.sched_priority, SND_RT_PRIORITY);
    }
    std::printf("audio thread policy %s, worst lateness %lld us, late periods %llu\n",
                policy == SCHED_FIFO ? "SCHED_FIFO" : "normal", static_cast<long long>(stats.largest_lateness_us),
                static_cast<unsigned long long>(stats.late_periods));
}

// The placement on a block like the unit's on-chip RAM (the decks built, no audio thread).
TEST(SndIram, PlacesEveryBufferAtItsOffsetOnceOnly) {
    // A static block stands in for the on-chip RAM. Placement starts at SND_IRAM_BASE_OFFSET, and
    // the offsets below are measured from there.
    alignas(64) static unsigned char block[SND_IRAM_SIZE];
    struct snd_main_context &ctx = snd_main_context;
    // The decks are built by hand, without snd_init and with 512-value heap frames, so that
    // snd_iram_place has buffers to move into the block.
    snd_deck_type_init();
    for (std::size_t d = 0; d < SND_DECK_COUNT; ++d) {
        ctx.frame[d] = new audio16[512]();
        ctx.fxframe[d] = new audio24[512]();
        ASSERT_EQ(snd_deck_init(&ctx, &ctx.deck[d], static_cast<u8>(d), nullptr), 0);
    }
    for (snd_buffer24 &b : ctx.outbuffer) b.audio = new audio24[512]();
    unsigned char *const base = block + SND_IRAM_BASE_OFFSET;
    testing::internal::CaptureStdout();
    snd_iram_place(base);
    const std::string out = testing::internal::GetCapturedStdout();
    for (std::size_t d = 0; d < SND_DECK_COUNT; ++d) {
        // Each deck takes 0xC00 bytes: its frame at d × 0xC00 and its effects frame 0x400 further
        // on. Deck 2, for example, gets base+0x1800 and base+0x1C00.
        EXPECT_EQ(reinterpret_cast<unsigned char *>(ctx.frame[d]), base + d * 0xC00) << d;
        EXPECT_EQ(reinterpret_cast<unsigned char *>(ctx.fxframe[d]), base + d * 0xC00 + 0x400) << d;
    }
    EXPECT_EQ(ctx.deck[0].keylock->len, 2072u);
    EXPECT_EQ(reinterpret_cast<unsigned char *>(ctx.deck[0].keylock->buffer), base + 0x5400);
    // Decks 0 and 1 share a single keylock buffer of length 2072 at offset 0x5400.
    EXPECT_EQ(ctx.deck[1].keylock->buffer, ctx.deck[0].keylock->buffer);
    // The output buffers are 0x800 apart, and tmp_inbuf shares offset 0x7460 with the first of
    // them. The two printed totals match: 0x7460 for the first buffer's offset, and 0x7C60 + 0x800
    // = 0x8460 once the second buffer is placed.
    EXPECT_EQ(reinterpret_cast<unsigned char *>(ctx.outbuffer[0].audio), base + 0x7460);
    EXPECT_EQ(reinterpret_cast<unsigned char *>(ctx.outbuffer[1].audio), base + 0x7C60);
    EXPECT_EQ(reinterpret_cast<unsigned char *>(ctx.tmp_inbuf), base + 0x7460);
    EXPECT_NE(out.find(", total 0x7460\n"), std::string::npos) << out;
    EXPECT_NE(out.find(", total 0x8460\n"), std::string::npos) << out;
    // Deck 6's frame, the last one placed, must count as inside the block.
    EXPECT_TRUE(snd_iram_holds(ctx.frame[6]));

    audio16 *const frame0 = ctx.frame[0];
    testing::internal::CaptureStdout();
    // A second call prints nothing and moves nothing, so placement happens only once.
    snd_iram_place(block);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(ctx.frame[0], frame0);

    // Teardown hands nothing in the block to the allocator.
    for (snd_deck &deck : ctx.deck) snd_deck_destroy(&deck);
    // The global context is cleared so that no later test finds pointers into the static block.
    for (std::size_t d = 0; d < SND_DECK_COUNT; ++d) ctx.frame[d] = nullptr, ctx.fxframe[d] = nullptr;
    for (snd_buffer24 &b : ctx.outbuffer) b.audio = nullptr;
    ctx.tmp_inbuf = nullptr;
}

} // namespace
