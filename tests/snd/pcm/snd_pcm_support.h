// The audio device tests' fixture: stand-in killall and pkill that log their arguments, a
// sleep that only records what it was asked, the engine's devices closed after each test.
#pragma once

#include "platform/pcm/pcm_sim.h"
#include "snd/engine/snd_context.h"
#include "snd/engine/snd_dac.h"
#include "support/tempdir.h"
#include "sys/hotplug_support.h"
#include "sys/proc/verbose.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

namespace sndtest {

inline std::vector<u32> &sleeps() {
    static std::vector<u32> asked;
    return asked;
}

inline void recordSleep(u32 millisecs) {
    sleeps().push_back(millisecs);
}

class Devices : public testing::Test {
  protected:
    void SetUp() override {
        log_ = tools_.file("tools.log");
        for (const char *tool : {"killall", "pkill"})
            systest::writeTool(tools_, tool, "echo \"$(basename \"$0\") $*\" >> '" + log_ + "'\n");
        overrides_.set("DECKHOST_TOOL_DIR", tools_.path().string());
        sleeps().clear();
        snd_codec_set_sleep(&recordSleep);
        verbose = false;
    }
    void TearDown() override {
        snd_codec_set_sleep(nullptr);
        verbose = false;
        snd_main_context.dac[0] = snd_codec_destroy(snd_main_context.dac[0]);
        snd_main_context.adc[0] = snd_codec_destroy(snd_main_context.adc[0]);
        // The card's thread writes the closed devices' stats files before their folder goes.
        pcm_sim_sync();
        // What a reopen on the audio thread left for a normal thread runs with this test's tools.
        snd_codec_run_deferred_tools();
    }

    // The tools run so far, one "name args" line each.
    std::string toolLog() const { return systest::readText(log_); }

    // A name of the simulated card that no other test or run uses (busy= counts per name).
    std::string fresh(const std::string &options) const {
        std::string file = "stats-" + options;
        for (char &c : file)
            if (c == ',' || c == '=') c = '_';
        return "sim:" + options + (options.empty() ? "" : ",") + "stats=" + tools_.file(file);
    }

    // snd_codec_create with its standard output.
    snd_codec *create(const std::string &name, const codec_config *config, std::string *out) {
        testing::internal::CaptureStdout();
        snd_codec *codec = snd_codec_create(name.c_str(), config);
        *out = testing::internal::GetCapturedStdout();
        return codec;
    }

    static u32 sleptMs() { return std::accumulate(sleeps().begin(), sleeps().end(), u32{0}); }

    orvtest::TempDir tools_;
    systest::PlatformOverrides overrides_;
    std::string log_;
};

// The engine's devices as suspend and resume find them, by the names the environment gives.
class Outputs : public Devices {
  protected:
    void names(const std::string &playback, const std::string &capture) {
        overrides_.set("DECKHOST_PCM_PLAYBACK", playback);
        overrides_.set("DECKHOST_PCM_CAPTURE", capture);
        snd_codec_names_load();
    }
    void TearDown() override {
        Devices::TearDown();
        overrides_.set("DECKHOST_PCM_PLAYBACK", "");
        overrides_.set("DECKHOST_PCM_CAPTURE", "");
        snd_codec_names_load();
    }
    static void expectCountdowns(int value) {
        for (const snd_deck &d : snd_main_context.deck) EXPECT_EQ(d.info.play_countdown, value);
    }
};

} // namespace sndtest
