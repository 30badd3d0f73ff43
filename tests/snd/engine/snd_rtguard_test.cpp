// The audio thread under the real-time watch: one minute of the idle engine on the simulated
// card (at four times real time) makes no allocation, blocking lock or wait, sleep, file,
// stdio, queue or process call outside its device transfers.
#include "snd/snd.h"
#include "snd/engine/snd_context.h"
#include "snd/engine/snd_main.h"
#include "support/rtguard.h"
#include "support/tempdir.h"
#include "sys/dispatch/dispatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

constexpr s64 kMinutePeriods = 60 * 44100 / 256;

TEST(SndRealtimeGuard, AMinuteOfTheIdleEngineMakesNoForbiddenCall) {
    orvtest::TempDir tools; // the failure path's kills must not reach the host
    setenv("DECKHOST_TOOL_DIR", tools.path().c_str(), 1);
    setenv("DECKHOST_PCM_PLAYBACK", "sim:pace=4", 1);
    setenv("DECKHOST_PCM_CAPTURE", "sim:pace=4", 1);
    dispatch_init();
    ASSERT_EQ(snd_init(), 0);
    while (snd_main_context.frame_count.load() < kMinutePeriods && !snd_realtime_ended())
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GE(snd_main_context.frame_count.load(), kMinutePeriods);
    snd_destroy();
    dispatch_destroy();
    const unsigned long calls = rtguard_count(RTGUARD_ANY);
    if (calls != 0) rtguard_report(2);
    EXPECT_EQ(calls, 0u);
}

} // namespace
