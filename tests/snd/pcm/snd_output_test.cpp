// Giving the devices up for a video and taking them back: the engine record's devices and
// the decks' countdowns, with the devices the environment names.
#include "snd/pcm/snd_pcm_support.h"
#include "snd/engine/snd_context.h"
#include "snd/engine/snd_dac.h"
#include "snd/engine/snd_output.h"
#include "sys/proc/rtlog.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class SndOutput : public sndtest::Outputs {
  protected:
    static void setCountdowns(int value) {
        for (snd_deck &d : snd_main_context.deck) d.info.play_countdown = value;
    }
    // What the call logged (through the real-time log ring, printed here).
    static std::string resume() {
        testing::internal::CaptureStdout();
        snd_output_resume();
        rtlog_drain(stdout);
        return testing::internal::GetCapturedStdout();
    }
    static std::string suspend() {
        testing::internal::CaptureStdout();
        snd_output_suspend();
        rtlog_drain(stdout);
        return testing::internal::GetCapturedStdout();
    }
    // Both helpers dereference the engine's first codec without a check, so each test asserts that
    // the codec is non-null before it calls them.
    static pcm_t *dac() { return snd_main_context.dac[0]->handle; }
    static pcm_t *adc() { return snd_main_context.adc[0]->handle; }
};

// The names are taken verbatim from the environment by names(). The capture name needs no sim:
// prefix here because nothing opens it in this test.
TEST_F(SndOutput, TheNamesComeFromTheEnvironment) {
    names("sim:pace=0,rate=44100", "hw:7,0");
    EXPECT_STREQ(dac_name[0], "sim:pace=0,rate=44100");
    EXPECT_STREQ(adc_name[0], "hw:7,0");
}

// The devices are opened with create and linked by hand rather than through resume, so suspend
// meets the same linked pair that a successful resume leaves.
TEST_F(SndOutput, SuspendClosesBothDevicesAndHoldsEveryDeck) {
    std::string out;
    snd_main_context.dac[0] = create("sim:pace=0,link=ok", dac_config, &out);
    snd_main_context.adc[0] = create("sim:link=ok,pace=0", adc_config, &out);
    ASSERT_NE(snd_main_context.dac[0], nullptr);
    ASSERT_NE(snd_main_context.adc[0], nullptr);
    ASSERT_EQ(pcm_link(adc(), dac()), 0);
    setCountdowns(0);
    // Suspend prints exactly one line, clears both records and writes -1 to every deck's
    // countdown, whatever the countdowns held before (0 here, 3 below).
    EXPECT_EQ(suspend(), "SND: Suspend complete.\n");
    EXPECT_EQ(snd_main_context.dac[0], nullptr);
    EXPECT_EQ(snd_main_context.adc[0], nullptr);
    expectCountdowns(-1);
    // Nothing open: the same.
    setCountdowns(3);
    EXPECT_EQ(suspend(), "SND: Suspend complete.\n");
    expectCountdowns(-1);
}

TEST_F(SndOutput, ResumeReopensStartsAndLinksBothDevices) {
    // fresh gives each device its own stats file, and so a name that no other test shares.
    names(fresh("pace=0,link=ok"), fresh("pace=0,link=ok"));
    setCountdowns(-1);
    EXPECT_EQ(resume(), "");
    ASSERT_NE(snd_main_context.dac[0], nullptr);
    ASSERT_NE(snd_main_context.adc[0], nullptr);
    EXPECT_EQ(pcm_state(dac()), SND_PCM_STATE_RUNNING);
    EXPECT_EQ(pcm_state(adc()), SND_PCM_STATE_RUNNING);
    // No room is reported right after start, because the playback buffer was filled with silence
    // before starting.
    EXPECT_EQ(pcm_avail_update(dac()), 0); // started with its buffer full of silence
    // A resume, successful or not, writes 4 to every deck's countdown.
    expectCountdowns(4);
    // Linked: stopping the capture device stops playback with it.
    ASSERT_EQ(pcm_drop(adc()), 0);
    // Dropping only the capture device moves playback to SETUP, which shows that resume linked the
    // two.
    EXPECT_EQ(pcm_state(dac()), SND_PCM_STATE_SETUP);
}

TEST_F(SndOutput, ResumeWithoutTheCaptureDeviceKeepsPlaybackRunningUnlinked) {
    names(fresh("pace=0,link=ok"), fresh("pace=0,fail=open"));
    const std::string out = resume();
    EXPECT_NE(out.find("SND: Failed to reopen ADC 1.  Oops.\n"), std::string::npos) << out;
    // With no capture device, resume prints nothing about linking. pcm_unlink answering -EALREADY
    // below confirms that playback was left unlinked.
    EXPECT_EQ(out.find("link"), std::string::npos) << out;
    ASSERT_NE(snd_main_context.dac[0], nullptr);
    EXPECT_EQ(snd_main_context.adc[0], nullptr);
    EXPECT_EQ(pcm_state(dac()), SND_PCM_STATE_RUNNING);
    EXPECT_EQ(pcm_unlink(dac()), -EALREADY);
    expectCountdowns(4);
}

TEST_F(SndOutput, ResumeWithoutThePlaybackDeviceKeepsCaptureRunning) {
    names(fresh("pace=0,fail=open"), fresh("pace=0"));
    const std::string out = resume();
    EXPECT_NE(out.find("SND: Failed to reopen DAC 1.  Darn.\n"), std::string::npos) << out;
    EXPECT_EQ(snd_main_context.dac[0], nullptr);
    ASSERT_NE(snd_main_context.adc[0], nullptr);
    EXPECT_EQ(pcm_state(adc()), SND_PCM_STATE_RUNNING);
    expectCountdowns(4);
}

TEST_F(SndOutput, APlaybackDeviceThatWillNotStartIsClosedAgain) {
    names(fresh("pace=0,fail=start"), fresh("pace=0"));
    // Start fails after the open succeeded. The error is printed, the playback codec is destroyed
    // again, and capture runs on by itself.
    EXPECT_EQ(resume(), "SND: resume: DAC start error: Input/output error\n");
    EXPECT_EQ(snd_main_context.dac[0], nullptr);
    ASSERT_NE(snd_main_context.adc[0], nullptr);
    EXPECT_EQ(pcm_state(adc()), SND_PCM_STATE_RUNNING);
}

TEST_F(SndOutput, DevicesThatCannotBeLinkedRunUnlinked) {
    names(fresh("pace=0"), fresh("pace=0"));
    // Without link=ok the simulated card refuses the link with ENOSYS. Resume only prints this and
    // leaves both devices running.
    EXPECT_EQ(resume(), "SND: resume: PCM link error: Function not implemented\n");
    EXPECT_EQ(pcm_state(dac()), SND_PCM_STATE_RUNNING);
    EXPECT_EQ(pcm_state(adc()), SND_PCM_STATE_RUNNING);
}

TEST_F(SndOutput, AResumeWithoutASuspendKeepsTheOpenDevices) {
    names(fresh("pace=0,link=ok"), fresh("pace=0,link=ok"));
    EXPECT_EQ(resume(), "");
    snd_codec *const dacBefore = snd_main_context.dac[0];
    snd_codec *const adcBefore = snd_main_context.adc[0];
    // Were they opened again, these names would answer busy for seconds and end in the kills.
    names(fresh("busy=1000"), fresh("busy=1000,"));
    setCountdowns(0);
    EXPECT_EQ(resume(), "");
    EXPECT_EQ(snd_main_context.dac[0], dacBefore);
    EXPECT_EQ(snd_main_context.adc[0], adcBefore);
    // Neither a tool line nor a recorded sleep appears, which shows that no open was tried for the
    // new names.
    EXPECT_EQ(toolLog(), "");
    EXPECT_TRUE(sndtest::sleeps().empty());
    // The countdowns are reset to 4 even though the devices were kept.
    expectCountdowns(4);
}

TEST_F(SndOutput, SuspendThenResumeRoundTrip) {
    names(fresh("pace=0,link=ok"), fresh("pace=0,link=ok"));
    EXPECT_EQ(resume(), "");
    EXPECT_EQ(suspend(), "SND: Suspend complete.\n");
    expectCountdowns(-1);
    EXPECT_EQ(resume(), "");
    EXPECT_EQ(pcm_state(dac()), SND_PCM_STATE_RUNNING);
    expectCountdowns(4);
}

} // namespace
