// Opening a device: the busy loop with its kills and sleeps, every refusal with its lines, the
// accepted set-up, the descriptors kept from children; recovering and closing.
#include "snd/engine/snd_dac.h"
#include "snd/pcm/snd_pcm_support.h"
#include "support/fds.h"
#include "support/runtool.h"
#include "sys/proc/rtlog.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <set>
#include <sstream>
#include <unistd.h>

namespace {

using sndtest::Devices;
using sndtest::sleeps;

// These are the exact lines and tool calls the busy loop produces, compared with the captured
// output and with the tool log.
constexpr const char *kMplayerLine = "SND: DAC open taking too long, killing mplayer.\n";
constexpr const char *kPrecaution = "Killing ifuse, trackscan and Xfbdev as a precaution.\n";
constexpr const char *kPkills = "pkill ifuse\npkill trackscan\npkill Xfbdev\n";

// The sleeps the busy loop asks for after `busy` busy answers that it retries.
std::vector<u32> busySleeps(int busy) {
    std::vector<u32> want;
    // Retries stop at 299 because the 300th busy answer ends the loop without sleeping; every
    // fiftieth retry waits 250 ms and the others wait 20 ms.
    for (int n = 1; n <= busy && n < 300; ++n) want.push_back(n % 50 == 0 ? 250 : 20);
    return want;
}

using SndDac = Devices;

TEST_F(SndDac, ABusyDeviceIsRetriedAndTheVideoPlayerKilledOnceAtTheFiftieth) {
    // Up to 49 busy answers open silently; the fiftieth prints the mplayer line and kills it once,
    // further answers do not repeat that, and at 300 the open fails and the precaution kills
    // follow.
    const struct {
        int busy;
        bool opens;
        std::string out;
        std::string tools;
    } cases[] = {
        {1, true, "", ""},
        {49, true, "", ""},
        {50, true, kMplayerLine, "killall mplayer\n"},
        {299, true, kMplayerLine, "killall mplayer\n"},
        {300, false,
         std::string(kMplayerLine) + "playback open error (300 retries): Device or resource busy\n" + kPrecaution,
         std::string("killall mplayer\n") + kPkills},
    };
    for (const auto &c : cases) {
        // Sleeps and the tool log are reset for each case, so each comparison sees only this open.
        sleeps().clear();
        std::remove(log_.c_str());
        std::string out;
        snd_codec *codec = create(fresh("busy=" + std::to_string(c.busy)), dac_config, &out);
        EXPECT_EQ(codec != nullptr, c.opens) << c.busy;
        EXPECT_EQ(out, c.out) << c.busy;
        EXPECT_EQ(toolLog(), c.tools) << c.busy;
        EXPECT_EQ(sleeps(), busySleeps(c.busy)) << c.busy;
        // In the failing case destroy is handed null.
        snd_codec_destroy(codec);
    }
}

TEST_F(SndDac, GivingUpOnABusyDeviceTakesAboutSevenSeconds) {
    std::string out;
    EXPECT_EQ(create(fresh("busy=300"), adc_config, &out), nullptr);
    // This is the sum of busySleeps(300): 5 * 250 + 294 * 20 = 7130 ms.
    EXPECT_EQ(sleptMs(), 7130u);
    // A capture device reports the same error under its own stream name.
    EXPECT_NE(out.find("capture open error (300 retries): Device or resource busy\n"), std::string::npos) << out;
}

// Only a failed open runs the precaution kills; rate, period and buffer mismatches and failed
// hardware or software parameters each print their own line plus the matching summary line, and
// each gives null.
TEST_F(SndDac, ARefusedSetUpPrintsItsLinesAndGivesNull) {
    const struct {
        std::string options;
        const codec_config *config;
        std::string out;
        std::string tools;
    } cases[] = {
        {"fail=open", adc_config, std::string("capture open error (0 retries): No such device\n") + kPrecaution, kPkills},
        {"rate=48000", dac_config,
         "playback rate doesn't match (requested 44100Hz, get 48000Hz)\nSetting of hwparams failed: Invalid argument\n",
         ""},
        {"rate=22050", adc_config,
         "capture rate doesn't match (requested 44100Hz, get 22050Hz)\nSetting of hwparams failed: Invalid argument\n",
         ""},
        {"period=512", dac_config,
         "playback period size doesn't match (requested 256 frames, get 512 frames)\n"
         "Setting of hwparams failed: Invalid argument\n",
         ""},
        {"period=128", adc_config,
         "capture period size doesn't match (requested 256 frames, get 128 frames)\n"
         "Setting of hwparams failed: Invalid argument\n",
         ""},
        {"buffer=256", dac_config,
         "playback buffer size too small (requested 512 frames, get 256 frames)\n"
         "Setting of hwparams failed: Invalid argument\n",
         ""},
        {"fail=hw", dac_config,
         "Unable to set hw params for playback: Input/output error\nSetting of hwparams failed: Input/output error\n", ""},
        {"fail=sw", adc_config,
         "Unable to set sw params for capture: Input/output error\nSetting of swparams failed: Input/output error\n", ""},
    };
    for (const auto &c : cases) {
        std::remove(log_.c_str());
        std::string out;
        EXPECT_EQ(create(fresh(c.options), c.config, &out), nullptr) << c.options;
        EXPECT_EQ(out, c.out) << c.options;
        EXPECT_EQ(toolLog(), c.tools) << c.options;
    }
}

TEST_F(SndDac, ABiggerBufferIsAccepted) {
    std::string out;
    // A buffer larger than the requested 512 frames is kept as the device gives it, and the period
    // stays unchanged.
    snd_codec *codec = create(fresh("buffer=1024"), dac_config, &out);
    ASSERT_NE(codec, nullptr) << out;
    EXPECT_EQ(codec->buffer_size, 1024u);
    EXPECT_EQ(codec->period_size, 256u);
    snd_codec_destroy(codec);
}

TEST_F(SndDac, TheDeviceNeverStartsOrStopsByItself) {
    std::string out;
    snd_codec *codec = create(fresh("pace=0"), dac_config, &out);
    ASSERT_NE(codec, nullptr) << out;
    EXPECT_EQ(out, "");
    // The default set-up is two periods of 256 frames.
    EXPECT_EQ(codec->buffer_size, 512u);
    EXPECT_EQ(codec->period_size, 256u);
    pcm_sw_params_t sw{};
    ASSERT_EQ(pcm_sw_params_current(codec->handle, &sw), 0);
    snd_pcm_uframes_t boundary = 0;
    ASSERT_EQ(pcm_sw_params_get_boundary(codec->handle, &sw, &boundary), 0);
    // Start and stop thresholds at the boundary mean the device neither starts on a write nor
    // stops on an empty buffer by itself; avail_min is one period.
    EXPECT_EQ(sw.sim.start_threshold, boundary);
    EXPECT_EQ(sw.sim.stop_threshold, boundary);
    EXPECT_EQ(sw.sim.avail_min, 256u);
    // An empty stream starts, and writes into it do not start it early.
    EXPECT_EQ(pcm_state(codec->handle), SND_PCM_STATE_PREPARED);
    EXPECT_EQ(pcm_start(codec->handle), 0);
    EXPECT_EQ(pcm_state(codec->handle), SND_PCM_STATE_RUNNING);
    snd_codec_destroy(codec);
}

TEST_F(SndDac, VerboseOpeningPrintsTheDevicesLines) {
    verbose = true;
    const std::string name = fresh("busy=3");
    std::string out;
    snd_codec *codec = create(name, adc_config, &out);
    ASSERT_NE(codec, nullptr) << out;
    const std::string head = "Opening capture device " + name +
                             " with parameters: 44100Hz, S16_LE, 2 channels\n"
                             "Playback open required 3 retries.\n"
                             "PCM device opened\n"
                             "Buffer sizes: period=256, buffer=512\n"
                             "Simulated card PCM " +
                             name + "\n";
    // rfind at position 0 checks that the output begins with these lines; the device's setup dump
    // follows, and only its stream line is checked.
    EXPECT_EQ(out.rfind(head, 0), 0u) << out;
    EXPECT_NE(out.find("  stream       : CAPTURE\n"), std::string::npos) << out;
    snd_codec_destroy(codec);
}

TEST_F(SndDac, AlsasNullDevicesOpenAsTheEngineAsks) {
    verbose = true;
    std::string out;
    snd_codec *codec = create("null", dac_config, &out);
    // The null PCM exists only where ALSA's configuration provides it, so a failed open skips the
    // test; any other refusal still fails at the assertion.
    if (codec == nullptr && out.find("open error") != std::string::npos)
        GTEST_SKIP() << "ALSA's null device is not configured here";
    ASSERT_NE(codec, nullptr) << out;
    EXPECT_NE(out.find("Buffer sizes: period=256, buffer=512\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Its setup is:"), std::string::npos) << out;
    EXPECT_NE(out.find("channels     : 4"), std::string::npos) << out;
    snd_codec_destroy(codec);
}

TEST_F(SndDac, TheSoundLibrarysDescriptorsStayOutOfChildrenWhateverTheirNumber) {
    std::vector<int> held;
    // Seventy close-on-exec descriptors fill the low numbers, so whatever the sound library opens
    // next lands above 63.
    for (int i = 0; i < 70; ++i) held.push_back(open("/dev/null", O_RDONLY | O_CLOEXEC));
    const std::set<int> before = orvtest::openFds();
    std::string out;
    snd_codec *codec = create(fresh("pace=0"), dac_config, &out);
    ASSERT_NE(codec, nullptr) << out;
    std::set<int> opened;
    // The codec's descriptors are those open after create but not before it.
    for (const int fd : orvtest::openFds())
        if (before.count(fd) == 0) opened.insert(fd);
    ASSERT_FALSE(opened.empty());
    EXPECT_GT(*opened.begin(), 63); // beyond the reach of a 64-entry table

    // A child process lists its own open descriptors into a file, and none of the codec's may
    // appear in that list.
    const std::string listing = tools_.file("child-fds");
    ASSERT_EQ(orvtest::runTool({"ls", "/proc/self/fd"}, listing), 0);
    std::istringstream child(systest::readText(listing));
    std::set<int> inherited;
    for (std::string line; std::getline(child, line);) inherited.insert(std::atoi(line.c_str()));
    EXPECT_GE(inherited.size(), 3u); // the listing itself worked
    for (const int fd : opened) EXPECT_EQ(inherited.count(fd), 0u) << fd;
    snd_codec_destroy(codec);
    // The held descriptors are closed last so they keep the low numbers occupied for the whole
    // check.
    for (const int fd : held) close(fd);
}

TEST_F(SndDac, DestroyAcceptsNull) {
    // destroy returns null, also when given a null codec.
    EXPECT_EQ(snd_codec_destroy(nullptr), nullptr);
}

class XrunRecover : public Devices {
  protected:
    // A started capture device whose first read meets the fault in options.
    snd_codec *started(const std::string &options, int expectRead) {
        std::string out;
        // The codec is kept in codec_ so TearDown destroys it even when a check fails; TearDown
        // stores destroy's null result back into codec_.
        codec_ = create(fresh(options), adc_config, &out);
        EXPECT_NE(codec_, nullptr) << out;
        if (codec_ == nullptr) return nullptr;
        EXPECT_EQ(pcm_start(codec_->handle), 0);
        // Two 256-frame channel buffers hold a non-interleaved read of one period; expectRead is
        // either the frame count or the negative error the fault produces.
        std::int16_t l[256], r[256];
        void *bufs[] = {l, r};
        EXPECT_EQ(pcm_readn(codec_->handle, bufs, 256), expectRead);
        return codec_;
    }
    void TearDown() override {
        codec_ = snd_codec_destroy(codec_);
        Devices::TearDown();
    }
    snd_codec *codec_ = nullptr;
};

TEST_F(XrunRecover, AnUnderrunIsPrepared) {
    snd_codec *c = started("pace=0,xrun_at=0", -EPIPE);
    ASSERT_NE(c, nullptr);
    // An underrun is recovered by a prepare, with no waiting.
    EXPECT_EQ(xrun_recover(c->handle, -EPIPE), 0);
    EXPECT_EQ(pcm_state(c->handle), SND_PCM_STATE_PREPARED);
    EXPECT_TRUE(sleeps().empty());
}

TEST_F(XrunRecover, ASuspendIsResumedRetryingEachSecondWhileTheDeviceAsksToWait) {
    snd_codec *c = started("pace=0,suspend_at=0,resume_eagain=2", -ESTRPIPE);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(xrun_recover(c->handle, -ESTRPIPE), 0);
    // Two one-second sleeps match resume_eagain=2: each answer asking to wait costs one second,
    // after which the stream is running again.
    EXPECT_EQ(sleeps(), (std::vector<u32>{1000, 1000}));
    EXPECT_EQ(pcm_state(c->handle), SND_PCM_STATE_RUNNING);
}

TEST_F(XrunRecover, OtherErrorsComeBackUnchanged) {
    snd_codec *c = started("pace=0", 256);
    ASSERT_NE(c, nullptr);
    // Errors other than underrun and suspend come back as given, and the stream stays running.
    EXPECT_EQ(xrun_recover(c->handle, -EIO), -EIO);
    EXPECT_EQ(xrun_recover(c->handle, -EBADFD), -EBADFD);
    EXPECT_EQ(pcm_state(c->handle), SND_PCM_STATE_RUNNING);
    EXPECT_TRUE(sleeps().empty());
}

TEST_F(XrunRecover, AFailedPrepareIsPrintedAndStillCountsAsRecovered) {
    snd_codec *c = started("pace=0,xrun_at=0,fail=prepare", -EPIPE);
    ASSERT_NE(c, nullptr);
    testing::internal::CaptureStdout();
    // The prepare fails but recovery still returns 0; its message goes to the real-time log and
    // reaches the captured stdout only through rtlog_drain.
    EXPECT_EQ(xrun_recover(c->handle, -EPIPE), 0);
    rtlog_drain(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Can't recover from underrun, prepare failed: Input/output error\n");

    // A device that is not suspended refuses the resume; the prepare then meets a running one.
    snd_codec *running = started("pace=0", 256);
    // This second call to started replaces codec_, so the first codec is destroyed by hand at the
    // end and this one by TearDown.
    ASSERT_NE(running, nullptr);
    testing::internal::CaptureStdout();
    EXPECT_EQ(xrun_recover(running->handle, -ESTRPIPE), 0);
    rtlog_drain(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Can't recover from suspend, prepare failed: Device or resource busy\n");
    snd_codec_destroy(c);
}

} // namespace
