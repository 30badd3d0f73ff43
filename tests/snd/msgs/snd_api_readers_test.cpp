// The engine's queries called from other threads while the audio thread runs periods on the
// simulated card and takes commands: every answer comes from the published record or a
// mirrored word, so no reader races the audio thread (this test runs under ThreadSanitizer).
#include "query_readers.h"
#include "snd/pcm/snd_pcm_support.h"
#include "snd/snd.h"
#include "snd/engine/snd_main.h"
#include "sys/dispatch/dispatch.h"
#include "sys/msg/msg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

class Dispatcher : public testing::Environment {
  public:
    void SetUp() override { dispatch_init(); }
    void TearDown() override { dispatch_destroy(); }
};
const auto *const kDispatcher = testing::AddGlobalTestEnvironment(new Dispatcher);

class SndReaders : public sndtest::Devices {};

TEST_F(SndReaders, EveryQueryWhileTheEngineRunsAndTakesCommands) {
    overrides_.set("DECKHOST_PCM_PLAYBACK", fresh("pace=0"));
    overrides_.set("DECKHOST_PCM_CAPTURE", fresh("pace=0"));
    testing::internal::CaptureStdout();
    const int rc = snd_init();
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(rc, 0);
    std::atomic<bool> done{false};
    constexpr int kReaders = 3;
    std::array<std::atomic<long>, kReaders> calls{};
    std::vector<std::thread> readers;
    for (int i = 0; i < kReaders; ++i) {
        readers.emplace_back([&, i] {
            while (!done.load()) {
                msgstest::readEveryQuery(&calls[i]);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    // The card is unpaced, so on a busy machine the engine can run its periods before a reader
    // has been scheduled at all: it goes on taking commands until both have happened.
    const s64 start = snd_main_context.frame_count.load();
    const auto everyReaderRan = [&] {
        return std::ranges::all_of(calls, [](const std::atomic<long> &c) { return c.load() > 0; });
    };
    const auto overlapped = [&] {
        return snd_main_context.frame_count.load() >= start + 400 && everyReaderRan();
    };
    for (int i = 0; i < 20000 && !overlapped(); ++i) {
        if (i % 20 == 0) {
            msg m{};
            msg_stuff_cc(&m, ccXfadeReq, 8, static_cast<u8>(i % 128));
            q_put(snd_main_context.rtqueue, &m, Q_PRIORITY, 0);
            msg snap{};
            msg_stuff_setting(&snap, mSettingConfirmUserSnap, static_cast<u32>(i / 20 % 2));
            q_put(snd_main_context.rtqueue, &snap, Q_PRIORITY, 0);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const bool ran = snd_main_context.frame_count.load() >= start + 400;
    done.store(true);
    for (std::thread &t : readers) t.join();
    testing::internal::CaptureStdout();
    snd_destroy();
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(everyReaderRan());
}

} // namespace
