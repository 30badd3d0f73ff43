// The simulated card as ALSA's devices behave: the parameter space its options leave, the
// stream states, underruns and overruns by threshold, faults, link groups and its clock. Most
// devices run unpaced (pace=0), so every wait passes at once on the card's own clock.
#include "platform/pcm/pcm.h"
#include "platform/pcm/pcm_sim.h"
#include "platform/pcm/sim_support.h"
#include "support/fds.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <set>
#include <string>
#include <unistd.h>

namespace {

using pcmtest::Channels;
using pcmtest::Pcm;
using pcmtest::DeviceSetup;
using pcmtest::setUp;

constexpr snd_pcm_stream_t kPlay = SND_PCM_STREAM_PLAYBACK;
constexpr snd_pcm_stream_t kCapture = SND_PCM_STREAM_CAPTURE;
// Four playback channels and two capture channels; DeviceSetup's other defaults give 44100 Hz, a
// 512-frame buffer of two 256-frame periods and a stop threshold at the boundary.
const DeviceSetup kPlay4{4};
const DeviceSetup kMic2{2};

// Adds a test failure when the call does not return 0, and returns the value-initialised struct
// either way, so later checks on it fail instead of reading garbage.
pcm_sim_stats statsOf(pcm_t *h) {
    pcm_sim_stats s{};
    EXPECT_EQ(pcm_sim_stats_get(h, &s), 0);
    return s;
}

TEST(SimCard, BusyAnswersLastTheirCountForThatName) {
    // busy= counts per name for the whole process: a scratch stats path makes the names new.
    orvtest::TempDir dir;
    const std::string name = "sim:busy=3,pace=0,stats=" + dir.file("a");
    for (int i = 0; i < 3; ++i) {
        Pcm busy;
        EXPECT_EQ(busy.open(name.c_str(), kPlay), -EBUSY) << i;
        EXPECT_EQ(busy.h, nullptr);
    }
    {
        // The fourth open of the same name succeeds: busy=3 refuses exactly the first three.
        Pcm ok;
        EXPECT_EQ(ok.open(name.c_str(), kPlay), 0);
        Pcm other;
        // A name that differs only in its stats path is a new name, so its own count of three
        // refusals starts here.
        EXPECT_EQ(other.open(("sim:busy=3,pace=0,stats=" + dir.file("b")).c_str(), kPlay), -EBUSY);
    }
    pcm_sim_sync(); // the stats file is written before its folder goes
}

TEST(SimCard, OpenRefusesFaultsAndBadNames) {
    // Taps (out4, hp) are for playback and mic is for capture, so each on the other stream is
    // -EINVAL; a mic file that does not exist is refused at open already, before any set-up.
    const struct {
        const char *name;
        snd_pcm_stream_t stream;
        int err;
    } cases[] = {
        {"sim:fail=open", kPlay, -ENODEV},
        {"sim:colour=red", kPlay, -EINVAL},
        {"sim:out4=/tmp/x.wav", kCapture, -EINVAL},
        {"sim:hp=/tmp/x.wav", kCapture, -EINVAL},
        {"sim:mic=/tmp/x.wav", kPlay, -EINVAL},
        {"sim:mic=/nonexistent/orvtest-mic.wav", kCapture, -EINVAL},
    };
    for (const auto &c : cases) {
        Pcm p;
        // The card complains on stderr about each refused name; the text is captured and dropped
        // unchecked.
        testing::internal::CaptureStderr();
        EXPECT_EQ(p.open(c.name, c.stream), c.err) << c.name;
        testing::internal::GetCapturedStderr();
    }
}

TEST(SimCard, TheDeviceNodeIsOpenedWithoutCloseOnExecAsTheSoundLibraryDoes) {
    // A snapshot of the descriptors open before the device, so that the one its open adds can be
    // told apart from the rest.
    const std::set<int> before = orvtest::openFds();
    Pcm p;
    ASSERT_EQ(p.open("sim:pace=0", kPlay), 0);
    int found = 0;
    for (const int fd : orvtest::openFds()) {
        if (before.count(fd) != 0) continue;
        ++found;
        EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << fd;
    }
    EXPECT_EQ(found, 1);
}

TEST(SimCard, TheOptionsNarrowWhatTheDeviceOffers) {
    const struct {
        const char *name;
        unsigned rate;
        snd_pcm_uframes_t buffer, period;
    } cases[] = {
        {"sim:pace=0", 44100, 512, 256},
        {"sim:pace=0,rate=48000", 48000, 512, 256},
        {"sim:pace=0,period=512", 44100, 512, 512},
        {"sim:pace=0,buffer=256", 44100, 256, 256},
        {"sim:pace=0,buffer=2048,period=1024", 44100, 2048, 1024},
    };
    // Every case asks for 44100 Hz, a 512-frame buffer and a 256-frame period; an option pins its
    // value, so the _near calls come back with it, e.g. rate=48000 turns the asked 44100 into
    // 48000 and period=512 turns the asked 256 into 512.
    for (const auto &c : cases) {
        Pcm p;
        ASSERT_EQ(p.open(c.name, kPlay), 0) << c.name;
        pcm_hw_params_t hw{};
        ASSERT_EQ(pcm_hw_params_any(p.h, &hw), 0);
        snd_pcm_uframes_t got = 0;
        unsigned rate = 44100;
        ASSERT_EQ(pcm_hw_params_set_rate_near(p.h, &hw, &rate, nullptr), 0);
        EXPECT_EQ(rate, c.rate) << c.name;
        snd_pcm_uframes_t buffer = 512, period = 256;
        ASSERT_EQ(pcm_hw_params_set_buffer_size_near(p.h, &hw, &buffer), 0);
        ASSERT_EQ(pcm_hw_params_get_buffer_size(p.h, &hw, &got), 0);
        EXPECT_EQ(got, c.buffer) << c.name;
        int dir = 0;
        ASSERT_EQ(pcm_hw_params_set_period_size_near(p.h, &hw, &period, &dir), 0);
        ASSERT_EQ(pcm_hw_params_get_period_size(p.h, &hw, &got, &dir), 0);
        EXPECT_EQ(got, c.period) << c.name;
    }
}

TEST(SimCard, UnsupportedSettingsAreRefused) {
    Pcm p;
    ASSERT_EQ(p.open("sim:pace=0", kPlay), 0);
    pcm_hw_params_t hw{};
    ASSERT_EQ(pcm_hw_params_any(p.h, &hw), 0);
    snd_pcm_uframes_t size = 0;
    EXPECT_EQ(pcm_hw_params_get_buffer_size(p.h, &hw, &size), -EINVAL); // not chosen yet
    EXPECT_EQ(pcm_hw_params_set_format(p.h, &hw, SND_PCM_FORMAT_S32_LE), -EINVAL);
    // Zero channels is refused outright, and the 32-bit format too, though setUp's 16-bit one is
    // taken.
    EXPECT_EQ(pcm_hw_params_set_channels(p.h, &hw, 0), -EINVAL);
    EXPECT_EQ(pcm_hw_params_set_access(p.h, &hw, SND_PCM_ACCESS_MMAP_INTERLEAVED), -EINVAL);
    EXPECT_EQ(pcm_hw_params_set_access(p.h, &hw, SND_PCM_ACCESS_RW_INTERLEAVED), 0);
    // Refused only because the line before already narrowed this space to interleaved access;
    // setUp asks for non-interleaved on a fresh space and gets it.
    EXPECT_EQ(pcm_hw_params_set_access(p.h, &hw, SND_PCM_ACCESS_RW_NONINTERLEAVED), -EINVAL);
    pcm_sw_params_t sw{};
    EXPECT_EQ(pcm_sw_params_current(p.h, &sw), -EBADFD); // no hardware set-up yet
    Channels buf(2, 256);
    // Transfers need a finished set-up as well: the stream is still in its OPEN state.
    EXPECT_EQ(pcm_writen(p.h, buf.bufs(), 256), -EBADFD);
}

TEST(SimCard, ItsBoundaryIsTheOneAlsaComputes) {
    Pcm sim;
    ASSERT_EQ(sim.open("sim:pace=0", kPlay), 0);
    ASSERT_EQ(setUp(sim.h, kPlay4), 0);
    pcm_sw_params_t sw{};
    ASSERT_EQ(pcm_sw_params_current(sim.h, &sw), 0);
    snd_pcm_uframes_t simBoundary = 0;
    ASSERT_EQ(pcm_sw_params_get_boundary(sim.h, &sw, &simBoundary), 0);
    EXPECT_GT(simBoundary, static_cast<snd_pcm_uframes_t>(0x7FFFFFFF)); // on a 64-bit host

    Pcm alsa;
    if (alsa.open("null", kPlay) < 0) GTEST_SKIP() << "ALSA's null device is not configured here";
    ASSERT_EQ(setUp(alsa.h, kPlay4), 0);
    pcm_sw_params_t asw{};
    ASSERT_EQ(pcm_sw_params_current(alsa.h, &asw), 0);
    snd_pcm_uframes_t alsaBoundary = 0;
    ASSERT_EQ(pcm_sw_params_get_boundary(alsa.h, &asw, &alsaBoundary), 0);
    // Both set-ups are the same, so code that sets a threshold to the boundary to mean "never"
    // gets the same number on the simulated card and on ALSA.
    EXPECT_EQ(simBoundary, alsaBoundary);
}

TEST(SimCard, FaultsOfTheSetUpAndControlCalls) {
    {
        Pcm p;
        ASSERT_EQ(p.open("sim:pace=0,fail=hw", kPlay), 0);
        EXPECT_EQ(setUp(p.h, kPlay4), -EIO);
    }
    {
        Pcm p;
        ASSERT_EQ(p.open("sim:pace=0,fail=sw", kPlay), 0);
        EXPECT_EQ(setUp(p.h, kPlay4), -EIO);
    }
    {
        Pcm p;
        // The set-up still succeeds with fail=prepare, though it leaves the stream prepared; only
        // an explicit pcm_prepare call reports the fault.
        ASSERT_EQ(p.open("sim:pace=0,fail=prepare", kPlay), 0);
        ASSERT_EQ(setUp(p.h, kPlay4), 0);
        EXPECT_EQ(pcm_prepare(p.h), -EIO);
    }
    {
        Pcm p;
        ASSERT_EQ(p.open("sim:pace=0,fail=start", kPlay), 0);
        ASSERT_EQ(setUp(p.h, kPlay4), 0);
        EXPECT_EQ(pcm_start(p.h), -EIO);
        // A failed start leaves the stream in PREPARED, where setUp left it.
        EXPECT_EQ(pcm_state(p.h), SND_PCM_STATE_PREPARED);
    }
}

TEST(SimCard, AnEmptyPlaybackStartsOnlyWithTheNeverStopThreshold) {
    const struct {
        DeviceSetup setup;
        int err;
    } cases[] = {
        {{4, 44100, 512, 256, 0}, 0},
        {{4, 44100, 512, 256, 512}, -EPIPE},        // ALSA's default: the buffer size
        {{4, 44100, 512, 256, 0x7FFFFFFF}, -EPIPE}, // "never" of a 32-bit build
    };
    // With stop 0 setUp uses the boundary; any smaller threshold, 0x7FFFFFFF included since the
    // boundary here is larger, makes an empty buffer an underrun at once, so start fails -EPIPE
    // and the state stays PREPARED.
    for (const auto &c : cases) {
        Pcm p;
        ASSERT_EQ(p.open("sim:pace=0", kPlay), 0);
        ASSERT_EQ(setUp(p.h, c.setup), 0);
        EXPECT_EQ(pcm_start(p.h), c.err);
        EXPECT_EQ(pcm_state(p.h), c.err == 0 ? SND_PCM_STATE_RUNNING : SND_PCM_STATE_PREPARED);
    }
    // Once the buffer holds a period, the same finite threshold no longer stops the start.
    Pcm p;
    ASSERT_EQ(p.open("sim:pace=0", kPlay), 0);
    ASSERT_EQ(setUp(p.h, {4, 44100, 512, 256, 0x7FFFFFFF}), 0);
    Channels buf(4, 256);
    ASSERT_EQ(pcm_writen(p.h, buf.bufs(), 256), 256);
    EXPECT_EQ(pcm_start(p.h), 0);
}

TEST(SimCard, StreamStatesFollowAlsa) {
    Pcm p;
    ASSERT_EQ(p.open("sim:pace=0", kPlay), 0);
    EXPECT_EQ(pcm_state(p.h), SND_PCM_STATE_OPEN);
    ASSERT_EQ(setUp(p.h, kPlay4), 0);
    EXPECT_EQ(pcm_state(p.h), SND_PCM_STATE_PREPARED);
    // For playback avail counts free frames: an empty 512-frame buffer gives 512, and once 256
    // frames are written it gives 256.
    EXPECT_EQ(pcm_avail_update(p.h), 512);
    // Resume applies only to a suspended stream; a second start and a prepare of a running stream
    // are refused too.
    EXPECT_EQ(pcm_resume(p.h), -EBADFD);
    ASSERT_EQ(pcm_start(p.h), 0);
    EXPECT_EQ(pcm_start(p.h), -EBADFD);
    EXPECT_EQ(pcm_prepare(p.h), -EBUSY);
    ASSERT_EQ(pcm_drop(p.h), 0);
    // Drop takes the stream back to SETUP, where transfers are refused until a prepare.
    EXPECT_EQ(pcm_state(p.h), SND_PCM_STATE_SETUP);
    Channels buf(4, 256);
    EXPECT_EQ(pcm_writen(p.h, buf.bufs(), 256), -EBADFD);
    ASSERT_EQ(pcm_prepare(p.h), 0);
    EXPECT_EQ(pcm_writen(p.h, buf.bufs(), 256), 256);
    EXPECT_EQ(pcm_avail_update(p.h), 256);
    Channels mic(2, 256);
    EXPECT_EQ(pcm_readn(p.h, mic.bufs(), 256), -EINVAL); // a playback device
}

TEST(SimCard, UnpacedCaptureGivesOnePeriodPerRead) {
    Pcm p;
    ASSERT_EQ(p.open("sim:pace=0", kCapture), 0);
    ASSERT_EQ(setUp(p.h, kMic2), 0);
    ASSERT_EQ(pcm_start(p.h), 0);
    Channels buf(2, 256);
    // With pace=0 each blocking read of one period moves the card's clock on by that period
    // instead of waiting, so ten reads make ten periods with nothing late or lost and nothing left
    // to read.
    for (int i = 0; i < 10; ++i) ASSERT_EQ(pcm_readn(p.h, buf.bufs(), 256), 256) << i;
    const pcm_sim_stats s = statsOf(p.h);
    EXPECT_EQ(s.periods, 10u);
    EXPECT_EQ(s.overruns, 0u);
    EXPECT_EQ(s.late_periods, 0u);
    EXPECT_EQ(pcm_avail_update(p.h), 0);
}

TEST(SimCard, PacedReadsRunOnTheRealClock) {
    Pcm p;
    // 290 us a period. A pace whose period is shorter than the work of running one (5.8 us at
    // 1000, under the sanitizers on a loaded machine) never catches up with the clock.
    ASSERT_EQ(p.open("sim:pace=20", kCapture), 0);
    ASSERT_EQ(setUp(p.h, kMic2), 0);
    ASSERT_EQ(pcm_start(p.h), 0);
    Channels buf(2, 256);
    for (int i = 0; i < 50; ++i) ASSERT_EQ(pcm_readn(p.h, buf.bufs(), 256), 256) << i;
    // At least, not exactly, 50: the real clock may have run past further periods by the time the
    // stats are read.
    EXPECT_GE(statsOf(p.h).periods, 50u);
}

// A capture device that is read, and so moves the unpaced clock on by a period each time.
struct Clock {
    Pcm pcm;
    Channels buf{2, 256};
    // Failures here are recorded with EXPECT, so a test goes on with a broken clock and fails at
    // its own checks.
    Clock() {
        EXPECT_EQ(pcm.open("sim:pace=0", kCapture), 0);
        EXPECT_EQ(setUp(pcm.h, kMic2), 0);
        EXPECT_EQ(pcm_start(pcm.h), 0);
    }
    // Every unpaced device moves with these reads, so the tests below pass time for their other
    // devices through this one.
    void periods(int n) {
        for (int i = 0; i < n; ++i) ASSERT_EQ(pcm_readn(pcm.h, buf.bufs(), 256), 256);
    }
};

TEST(SimCard, AnUnderrunDoesNotStopANeverDevice) {
    Clock clock;
    Pcm p;
    ASSERT_EQ(p.open("sim:pace=0", kPlay), 0);
    ASSERT_EQ(setUp(p.h, kPlay4), 0);
    Channels buf(4, 256);
    ASSERT_EQ(pcm_writen(p.h, buf.bufs(), 256), 256);
    ASSERT_EQ(pcm_writen(p.h, buf.bufs(), 256), 256);
    ASSERT_EQ(pcm_start(p.h), 0);
    // Five periods pass: the two written periods play, and each of the three after finds the
    // buffer empty and counts an underrun while the stream keeps running.
    clock.periods(5);
    EXPECT_EQ(pcm_state(p.h), SND_PCM_STATE_RUNNING);
    pcm_sim_stats s = statsOf(p.h);
    EXPECT_EQ(s.periods, 5u);
    EXPECT_EQ(s.underruns, 3u);
    // The card waits for the program with an empty buffer.
    EXPECT_EQ(pcm_avail_update(p.h), 512);
    // A period written and one more passing: it plays, so periods reaches 6 and the underrun count
    // stays at 3.
    EXPECT_EQ(pcm_writen(p.h, buf.bufs(), 256), 256);
    clock.periods(1);
    s = statsOf(p.h);
    EXPECT_EQ(s.periods, 6u);
    EXPECT_EQ(s.underruns, 3u);
}

TEST(SimCard, AFiniteStopThresholdStopsPlaybackOnceEmpty) {
    Clock clock;
    Pcm p;
    ASSERT_EQ(p.open("sim:pace=0", kPlay), 0);
    ASSERT_EQ(setUp(p.h, {4, 44100, 512, 256, 512}), 0);
    Channels buf(4, 256);
    ASSERT_EQ(pcm_writen(p.h, buf.bufs(), 256), 256);
    ASSERT_EQ(pcm_writen(p.h, buf.bufs(), 256), 256);
    ASSERT_EQ(pcm_start(p.h), 0);
    // With the stop threshold at the buffer size the stream stops as soon as the buffer empties
    // after the second period, so the third passing period is not counted.
    clock.periods(3);
    EXPECT_EQ(pcm_state(p.h), SND_PCM_STATE_XRUN);
    // Transfers and avail then report -EPIPE until a prepare brings the stream back.
    EXPECT_EQ(pcm_writen(p.h, buf.bufs(), 256), -EPIPE);
    EXPECT_EQ(pcm_avail_update(p.h), -EPIPE);
    EXPECT_EQ(statsOf(p.h).periods, 2u);
    EXPECT_EQ(pcm_prepare(p.h), 0);
    EXPECT_EQ(pcm_state(p.h), SND_PCM_STATE_PREPARED);
}

TEST(SimCard, CaptureOverrunsKeepTheNewestFrames) {
    Clock clock;
    Pcm never, finite;
    ASSERT_EQ(never.open("sim:pace=0", kCapture), 0);
    ASSERT_EQ(finite.open("sim:pace=0", kCapture), 0);
    ASSERT_EQ(setUp(never.h, kMic2), 0);
    ASSERT_EQ(setUp(finite.h, {2, 44100, 512, 256, 512}), 0);
    ASSERT_EQ(pcm_start(never.h), 0);
    ASSERT_EQ(pcm_start(finite.h), 0);
    // Neither device is read: the 512-frame buffers fill after two periods, and each of the three
    // periods after that is an overrun.
    clock.periods(5);
    EXPECT_EQ(pcm_state(never.h), SND_PCM_STATE_RUNNING);
    EXPECT_EQ(statsOf(never.h).overruns, 3u);
    // The never device runs on with a full buffer, which one 512-frame read takes whole.
    EXPECT_EQ(pcm_avail_update(never.h), 512);
    Channels buf(2, 512);
    EXPECT_EQ(pcm_readn(never.h, buf.bufs(), 512), 512);
    // The finite device stopped at its first overrun instead, and its reads report -EPIPE.
    EXPECT_EQ(pcm_state(finite.h), SND_PCM_STATE_XRUN);
    EXPECT_EQ(pcm_readn(finite.h, buf.bufs(), 256), -EPIPE);
}

TEST(SimCard, LatenessIsCountedAgainstTheCardsClock) {
    Clock clock;
    Pcm p;
    ASSERT_EQ(p.open("sim:pace=0", kCapture), 0);
    ASSERT_EQ(setUp(p.h, kMic2), 0);
    ASSERT_EQ(pcm_start(p.h), 0);
    // Two periods pass before p is first read, so the first period it gives became ready one
    // period earlier and counts as late, while the second became ready just now and does not.
    clock.periods(2);
    Channels buf(2, 256);
    ASSERT_EQ(pcm_readn(p.h, buf.bufs(), 256), 256); // in for one period
    ASSERT_EQ(pcm_readn(p.h, buf.bufs(), 256), 256); // just in
    const pcm_sim_stats s = statsOf(p.h);
    // One late period only; its lateness, 256 / 44100 s or 5804.98 us, is reported as 5804 with
    // the fraction dropped.
    EXPECT_EQ(s.late_periods, 1u);
    EXPECT_EQ(s.largest_lateness_us, 5804); // one period, 256 / 44100 s
}

TEST(SimCard, XrunAndSuspendFaultsFireOnceAtTheirPeriod) {
    Pcm x;
    ASSERT_EQ(x.open("sim:pace=0,xrun_at=3", kCapture), 0);
    ASSERT_EQ(setUp(x.h, kMic2), 0);
    ASSERT_EQ(pcm_start(x.h), 0);
    Channels buf(2, 256);
    // Periods 0 to 2 are read normally; the fault fires as period 3 is reached.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(pcm_readn(x.h, buf.bufs(), 256), 256);
    EXPECT_EQ(pcm_readn(x.h, buf.bufs(), 256), -EPIPE);
    EXPECT_EQ(pcm_state(x.h), SND_PCM_STATE_XRUN);
    // After a prepare and a start the fault does not come back: five more reads succeed.
    ASSERT_EQ(pcm_prepare(x.h), 0);
    ASSERT_EQ(pcm_start(x.h), 0);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(pcm_readn(x.h, buf.bufs(), 256), 256);

    Pcm s;
    ASSERT_EQ(s.open("sim:pace=0,suspend_at=0,resume_eagain=2", kCapture), 0);
    ASSERT_EQ(setUp(s.h, kMic2), 0);
    ASSERT_EQ(pcm_start(s.h), 0);
    // suspend_at=0 fires on the first read; the stream is SUSPENDED and resume_eagain=2 makes the
    // first two resumes answer -EAGAIN before the third returns it to RUNNING.
    EXPECT_EQ(pcm_readn(s.h, buf.bufs(), 256), -ESTRPIPE);
    EXPECT_EQ(pcm_state(s.h), SND_PCM_STATE_SUSPENDED);
    EXPECT_EQ(pcm_resume(s.h), -EAGAIN);
    EXPECT_EQ(pcm_resume(s.h), -EAGAIN);
    EXPECT_EQ(pcm_resume(s.h), 0);
    EXPECT_EQ(pcm_state(s.h), SND_PCM_STATE_RUNNING);
    EXPECT_EQ(pcm_readn(s.h, buf.bufs(), 256), 256);
}

TEST(SimCard, LinkedDevicesStartStopAndFailTogether) {
    {
        Pcm a, b;
        ASSERT_EQ(a.open("sim:pace=0", kCapture), 0);
        ASSERT_EQ(b.open("sim:pace=0", kPlay), 0);
        EXPECT_EQ(pcm_link(a.h, b.h), -ENOSYS); // as ALSA's software devices
        EXPECT_EQ(pcm_unlink(a.h), -ENOSYS);
        Pcm alsa;
        // Linking to ALSA's null device is refused as well, checked only where that device is
        // configured.
        if (alsa.open("null", kPlay) == 0) {
            EXPECT_EQ(pcm_link(a.h, alsa.h), -ENOSYS);
        }
    }
    Pcm mic, out;
    // Only devices opened with link=ok form groups; xrun_at=2 on the microphone gives the fault
    // that the group must share.
    ASSERT_EQ(mic.open("sim:pace=0,link=ok,xrun_at=2", kCapture), 0);
    ASSERT_EQ(out.open("sim:pace=0,link=ok", kPlay), 0);
    ASSERT_EQ(setUp(mic.h, kMic2), 0);
    ASSERT_EQ(setUp(out.h, kPlay4), 0);
    ASSERT_EQ(pcm_link(mic.h, out.h), 0);
    EXPECT_EQ(pcm_link(mic.h, out.h), -EALREADY);
    ASSERT_EQ(pcm_start(mic.h), 0);
    EXPECT_EQ(pcm_state(out.h), SND_PCM_STATE_RUNNING);
    Channels in(2, 256), play(4, 256);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(pcm_readn(mic.h, in.bufs(), 256), 256);
        ASSERT_EQ(pcm_writen(out.h, play.bufs(), 256), 256);
    }
    // The third read hits the xrun_at=2 fault, and the XRUN reaches the linked playback device
    // too.
    EXPECT_EQ(pcm_readn(mic.h, in.bufs(), 256), -EPIPE);
    EXPECT_EQ(pcm_state(out.h), SND_PCM_STATE_XRUN);
    // Prepare, start and drop on either member act on both.
    ASSERT_EQ(pcm_prepare(out.h), 0);
    EXPECT_EQ(pcm_state(mic.h), SND_PCM_STATE_PREPARED);
    ASSERT_EQ(pcm_start(out.h), 0);
    EXPECT_EQ(pcm_state(mic.h), SND_PCM_STATE_RUNNING);
    ASSERT_EQ(pcm_drop(mic.h), 0);
    EXPECT_EQ(pcm_state(out.h), SND_PCM_STATE_SETUP);
    ASSERT_EQ(pcm_unlink(out.h), 0);
    EXPECT_EQ(pcm_unlink(mic.h), -EALREADY); // the last member left the group with it
    ASSERT_EQ(pcm_prepare(mic.h), 0);
    ASSERT_EQ(pcm_prepare(out.h), 0);
    ASSERT_EQ(pcm_start(mic.h), 0);
    // Once unlinked, starting the microphone leaves the playback device as it was.
    EXPECT_EQ(pcm_state(out.h), SND_PCM_STATE_PREPARED);
}

TEST(SimCard, ATransferThatCouldNeverEndFails) {
    Pcm out;
    ASSERT_EQ(out.open("sim:pace=0", kPlay), 0);
    ASSERT_EQ(setUp(out.h, kPlay4), 0);
    Channels play(4, 768);
    testing::internal::CaptureStderr();
    EXPECT_EQ(pcm_writen(out.h, play.bufs(), 768), 512); // the rest would wait on a stopped stream
    // The buffer is full and the stream is not started, so a further blocking write cannot make
    // progress: it fails -EIO and the card says why on stderr.
    EXPECT_EQ(pcm_writen(out.h, play.bufs(), 256), -EIO);
    pcm_sim_sync(); // the card's thread prints its lines
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("would wait for ever"), std::string::npos) << said;

    Pcm in;
    // A non-blocking capture device that has not been started has nothing to give and returns
    // -EAGAIN at once.
    ASSERT_EQ(in.open("sim:pace=0", kCapture, SND_PCM_NONBLOCK), 0);
    ASSERT_EQ(setUp(in.h, kMic2), 0);
    Channels mic(2, 256);
    EXPECT_EQ(pcm_readn(in.h, mic.bufs(), 256), -EAGAIN);
}

TEST(SimCard, TheDumpShowsTheSetUp) {
    Pcm p;
    ASSERT_EQ(p.open("sim:pace=0", kPlay), 0);
    ASSERT_EQ(setUp(p.h, kPlay4), 0);
    char *text = nullptr;
    std::size_t size = 0;
    // open_memstream sets text and size for good only when the stream is flushed or closed, hence
    // the fclose before the string is built, and the free of text afterwards.
    FILE *out = open_memstream(&text, &size);
    ASSERT_EQ(pcm_dump(p.h, out), 0);
    std::fclose(out);
    const std::string dump(text, size);
    std::free(text);
    for (const char *line : {"Simulated card PCM sim:pace=0\n", "  stream       : PLAYBACK\n",
                             "  access       : RW_NONINTERLEAVED\n", "  channels     : 4\n",
                             "  period_size  : 256\n", "  buffer_size  : 512\n"})
        EXPECT_NE(dump.find(line), std::string::npos) << line << dump;
}

TEST(SimCard, AlsaDevicesHaveNoStats) {
    Pcm alsa;
    if (alsa.open("null", kPlay) < 0) GTEST_SKIP() << "ALSA's null device is not configured here";
    // Stats exist only for simulated devices; an ALSA handle is refused with -EINVAL.
    pcm_sim_stats s{};
    EXPECT_EQ(pcm_sim_stats_get(alsa.h, &s), -EINVAL);
}

TEST(SimCard, DeviceNamesComeFromTheEnvironment) {
    unsetenv("DECKHOST_PCM_PLAYBACK");
    // An unset variable and an empty one both give the build's default name, which is sim: off the
    // board.
    setenv("DECKHOST_PCM_CAPTURE", "", 1);
#ifdef ORV_BOARD
    EXPECT_STREQ(pcm_device_name(kPlay), "plughw:0,0");
#else
    EXPECT_STREQ(pcm_device_name(kPlay), "sim:");
    EXPECT_STREQ(pcm_device_name(kCapture), "sim:");
#endif
    setenv("DECKHOST_PCM_PLAYBACK", "hw:1,0", 1);
    setenv("DECKHOST_PCM_CAPTURE", "sim:pace=0", 1);
    EXPECT_STREQ(pcm_device_name(kPlay), "hw:1,0");
    EXPECT_STREQ(pcm_device_name(kCapture), "sim:pace=0");
    // Removed again so that later tests in the process see the defaults.
    unsetenv("DECKHOST_PCM_PLAYBACK");
    unsetenv("DECKHOST_PCM_CAPTURE");
    EXPECT_TRUE(pcm_is_sim("sim:"));
    EXPECT_FALSE(pcm_is_sim("plughw:0,0"));
    // pcm_is_sim needs the colon: "sim" alone is not a simulated name.
    EXPECT_FALSE(pcm_is_sim("sim"));
}

} // namespace
