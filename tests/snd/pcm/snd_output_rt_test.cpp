// Suspend and resume on a thread that the real-time guard watches, as the audio thread runs
// them: only the device calls may block, and they only where they wait on their device; the
// simulated card's own work (its bookkeeping, its taps, stats files and microphone) is in the
// guard's view and does not allocate, lock, print or open there. The lines wait in the
// real-time log ring and the tools of a busy or failed open for a normal thread. A program of
// its own: the guard's hooks take the dynamic loader's allocations from LeakSanitizer's view,
// so nothing here loads a library.
#include "orvsys/lebytes.h"
#include "platform/pcm/pcm_sim.h"
#include "snd/deck/deck_fixtures.h"
#include "snd/pcm/snd_pcm_support.h"
#include "snd/engine/snd_context.h"
#include "snd/engine/snd_dac.h"
#include "snd/engine/snd_output.h"
#include "support/rtguard.h"
#include "sys/proc/rtlog.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

class SndOutputRealtime : public sndtest::Outputs {
  protected:
    // The card meets a name on a normal thread, as the engine's start-up opens its devices:
    // one open (which may answer busy or fail as the name says), closed again.
    static void meet(const std::string &name, snd_pcm_stream_t stream) {
        pcm_t *h = nullptr;
        if (pcm_open(&h, name.c_str(), stream, 0) == 0) pcm_close(h);
    }
    // Runs fn on a thread marked real-time; returns the forbidden calls it made (reported).
    static unsigned long onAudioThread(const std::function<void()> &fn) {
        rtguard_reset();
        std::thread audio([&] {
            rtguard_thread_realtime(1);
            fn();
            rtguard_thread_realtime(0);
        });
        audio.join();
        const unsigned long calls = rtguard_count(RTGUARD_ANY);
        if (calls != 0) rtguard_report(STDERR_FILENO);
        return calls;
    }
};

TEST_F(SndOutputRealtime, OnlyTheDeviceCallsBlock) {
    // Suspend and resume as the audio thread runs them, marked real-time: with verbose lines,
    // a capture device that answers busy past the 50th try (the video player is to be killed)
    // and one that will not open at all (the precautionary kills). The guard records no call of
    // the engine's or the card's own; the tools wait for a normal thread.
    const std::string busy = fresh("pace=0,link=ok,busy=61");
    const std::string broken = fresh("pace=0,fail=open");
    const std::string good = fresh("pace=0,link=ok");
    meet(good, SND_PCM_STREAM_PLAYBACK);
    meet(busy, SND_PCM_STREAM_CAPTURE); // its first busy answer
    meet(broken, SND_PCM_STREAM_CAPTURE);
    names(good, busy);
    verbose = true;
    rtlog_stop(); // the lines stay in the ring until this test prints them
    EXPECT_EQ(onAudioThread([] {
                  snd_output_resume();
                  snd_output_suspend();
              }),
              0u);
    verbose = false;
    EXPECT_EQ(toolLog(), "") << "no tool ran on the audio thread";
    snd_codec_run_deferred_tools();
    EXPECT_EQ(toolLog(), "killall mplayer\n");
    testing::internal::CaptureStdout();
    rtlog_drain(stdout);
    std::string lines = testing::internal::GetCapturedStdout();
    EXPECT_NE(lines.find("Opening capture device " + busy + " with parameters: 44100Hz, S16_LE, 2 channels\n"),
              std::string::npos)
        << lines;
    EXPECT_NE(lines.find("SND: DAC open taking too long, killing mplayer.\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("Playback open required 60 retries.\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("Buffer sizes: period=256, buffer=512\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("SND: Suspend complete.\n"), std::string::npos) << lines;
    expectCountdowns(-1);

    names(good, broken);
    EXPECT_EQ(onAudioThread([] { snd_output_resume(); }), 0u);
    ASSERT_NE(snd_main_context.dac[0], nullptr);
    EXPECT_EQ(snd_main_context.adc[0], nullptr);
    EXPECT_EQ(toolLog(), "killall mplayer\n");
    snd_codec_run_deferred_tools();
    EXPECT_EQ(toolLog(), "killall mplayer\npkill ifuse\npkill trackscan\npkill Xfbdev\n");
    snd_codec_run_deferred_tools(); // each request runs once
    EXPECT_EQ(toolLog(), "killall mplayer\npkill ifuse\npkill trackscan\npkill Xfbdev\n");
    testing::internal::CaptureStdout();
    rtlog_drain(stdout);
    lines = testing::internal::GetCapturedStdout();
    EXPECT_NE(lines.find("capture open error (0 retries): No such device\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("SND: Failed to reopen ADC 1.  Oops.\n"), std::string::npos) << lines;
}

// The sample the test plays on channel c in period p.
std::int16_t marker(int p, unsigned c) {
    return static_cast<std::int16_t>(1000 + 10 * p + static_cast<int>(c));
}

TEST_F(SndOutputRealtime, AVideoWithTapsStatsAndMicrophoneMakesNoForbiddenCall) {
    // The devices as the engine has them after its start-up (opened, linked, running on a normal
    // thread), with everything the card writes or reads: three taps and a stats file on
    // playback, a microphone and a stats file on capture. On the watched thread: periods played
    // and recorded, a video's suspend and resume, twice. Then the tap holds every period played,
    // those before each video first.
    const std::string out4 = tools_.file("out4.wav");
    const std::string mic = tools_.file("mic.wav");
    ASSERT_TRUE(decktest::writeWav(mic, decktest::indexCode(44100)));
    const std::string playback = "sim:pace=0,link=ok,out4=" + out4 + ",main=" + tools_.file("main.wav") +
                                 ",hp=" + tools_.file("hp.wav") + ",stats=" + tools_.file("play-stats");
    const std::string capture = "sim:pace=0,link=ok,mic=" + mic + ",stats=" + tools_.file("mic-stats");
    names(playback, capture);
    testing::internal::CaptureStdout();
    snd_output_resume();
    rtlog_drain(stdout);
    const std::string started = testing::internal::GetCapturedStdout();
    ASSERT_NE(snd_main_context.dac[0], nullptr) << started;
    ASSERT_NE(snd_main_context.adc[0], nullptr) << started;
    ASSERT_EQ(pcm_state(snd_main_context.dac[0]->handle), SND_PCM_STATE_RUNNING);

    constexpr int kPeriodsEachTime = 3;
    int played = 0;
    std::array<std::array<std::int16_t, 256>, 4> play{};
    std::array<std::array<std::int16_t, 256>, 2> heard{};
    // Each period read moves the card's clock on by one; the two after the marked ones let
    // the card play what its buffer holds, which a suspend would drop.
    const auto periods = [&] {
        void *in[] = {heard[0].data(), heard[1].data()};
        void *out[] = {play[0].data(), play[1].data(), play[2].data(), play[3].data()};
        for (int i = 0; i < kPeriodsEachTime + 2; ++i) {
            if (pcm_readn(snd_main_context.adc[0]->handle, in, 256) != 256) return;
            if (i >= kPeriodsEachTime) continue;
            for (unsigned c = 0; c < 4; ++c) play[c].fill(marker(played, c));
            if (pcm_writen(snd_main_context.dac[0]->handle, out, 256) != 256) return;
            ++played;
        }
    };
    EXPECT_EQ(onAudioThread([&] {
                  for (int video = 0; video < 2; ++video) {
                      periods();
                      snd_output_suspend();
                      snd_output_resume();
                  }
                  periods();
              }),
              0u);
    ASSERT_EQ(played, 3 * kPeriodsEachTime);
    ASSERT_NE(snd_main_context.dac[0], nullptr);
    snd_main_context.dac[0] = snd_codec_destroy(snd_main_context.dac[0]);
    snd_main_context.adc[0] = snd_codec_destroy(snd_main_context.adc[0]);
    pcm_sim_sync();

    // Every marked period is in the tap, in the order played: none lost to a reopen.
    const std::vector<unsigned char> wav = orvtest::readFileBytes(out4);
    ASSERT_GE(wav.size(), 44u);
    const std::size_t frames = (wav.size() - 44) / 8;
    EXPECT_EQ(orv::getLE32(&wav[40]), frames * 8) << "the header covers the whole tap";
    int next = 0;
    for (std::size_t f = 0; f < frames && next < played; ++f) {
        if (static_cast<std::int16_t>(orv::getLE16(&wav[44 + f * 8])) != marker(next, 0)) continue;
        for (unsigned c = 1; c < 4; ++c)
            EXPECT_EQ(static_cast<std::int16_t>(orv::getLE16(&wav[44 + f * 8 + c * 2])), marker(next, c)) << next;
        f += 255;
        ++next;
    }
    EXPECT_EQ(next, played) << "period " << next << " of the played ones is missing from the tap";
    EXPECT_EQ(systest::readText(tools_.file("play-stats")).rfind("periods: ", 0), 0u);
    EXPECT_EQ(systest::readText(tools_.file("mic-stats")).rfind("periods: ", 0), 0u);
}

} // namespace
