// Suspend and resume on a thread that the real-time guard watches, as the audio thread runs
// them: only the device calls may block; the lines wait in the real-time log ring and the tools
// of a busy or failed open for a normal thread. A program of its own: the guard's hooks take
// the dynamic loader's allocations from LeakSanitizer's view, so nothing here loads a library.
#include "snd/pcm/snd_pcm_support.h"
#include "snd/snd_context.h"
#include "snd/snd_dac.h"
#include "snd/snd_output.h"
#include "support/rtguard.h"
#include "sys/rtlog.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <unistd.h>

namespace {

using SndOutputRealtime = sndtest::Outputs;

TEST_F(SndOutputRealtime, OnlyTheDeviceCallsBlock) {
    // Suspend and resume as the audio thread runs them, marked real-time: with verbose lines,
    // a capture device that answers busy past the 50th try (the video player is to be killed)
    // and one that will not open at all (the precautionary kills). The guard records no call of
    // the engine's own outside the device calls; the tools wait for a normal thread.
    const std::string busy = fresh("pace=0,link=ok,busy=60");
    const std::string broken = fresh("pace=0,fail=open");
    const std::string good = fresh("pace=0,link=ok");
    names(good, busy);
    verbose = true;
    rtlog_stop(); // the lines stay in the ring until this test prints them
    rtguard_reset();
    std::string lines;
    std::thread audio([&] {
        rtguard_thread_realtime(1);
        snd_output_resume();
        snd_output_suspend();
        rtguard_thread_realtime(0);
    });
    audio.join();
    verbose = false;
    const unsigned long calls = rtguard_count(RTGUARD_ANY);
    if (calls != 0) rtguard_report(STDERR_FILENO);
    EXPECT_EQ(calls, 0u);
    EXPECT_EQ(toolLog(), "") << "no tool ran on the audio thread";
    snd_codec_run_deferred_tools();
    EXPECT_EQ(toolLog(), "killall mplayer\n");
    testing::internal::CaptureStdout();
    rtlog_drain(stdout);
    lines = testing::internal::GetCapturedStdout();
    EXPECT_NE(lines.find("Opening capture device " + busy + " with parameters: 44100Hz, S16_LE, 2 channels\n"),
              std::string::npos)
        << lines;
    EXPECT_NE(lines.find("SND: DAC open taking too long, killing mplayer.\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("Playback open required 60 retries.\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("Buffer sizes: period=256, buffer=512\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("SND: Suspend complete.\n"), std::string::npos) << lines;
    expectCountdowns(-1);

    names(good, broken);
    rtguard_reset();
    std::thread again([&] {
        rtguard_thread_realtime(1);
        snd_output_resume();
        rtguard_thread_realtime(0);
    });
    again.join();
    EXPECT_EQ(rtguard_count(RTGUARD_ANY), 0u);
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

} // namespace
