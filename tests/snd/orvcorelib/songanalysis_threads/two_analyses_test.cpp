// Two analyses at once in one process, each on its own thread, give exactly what each gives
// alone: the tracker, the record and the helpers keep no state outside their own objects.
// Also run under ThreadSanitizer (scripts/tsan), where any shared write between the two
// shows as a race.
#include "snd/orvcorelib/songanalysis/record/analysis_support.h"

#include "songanalysis/songanalysis.h"

#include <gtest/gtest.h>

#include <barrier>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using namespace satest;

// Everything an analysis hands back.
struct Result {
    float bpm = 0.0f;
    u32 beatsScore = 0;
    s32 audioStart = 0, audioEnd = 0;
    u32 musicStart = 0;
    std::vector<u8> gain;
    std::vector<u32> beats, downbeats;
    std::vector<u8> waveform;

    bool operator==(const Result &) const = default;
};

Result analyseSong(const Pcm &song, std::barrier<> *start = nullptr) {
    auto sa = makeRecord();
    EXPECT_NE(sa, nullptr);
    if (!sa) return {};
    if (start) start->arrive_and_wait(); // both analyses run their frames at the same time
    analyse(sa.get(), song);
    Result r;
    r.bpm = sa->beatsPerMinute;
    r.beatsScore = sa->beatsScore;
    r.audioStart = sa->audioStart;
    r.audioEnd = sa->audioEnd;
    r.musicStart = sa->musicStart;
    r.gain.resize(sizeof sa->gainStruct);
    std::memcpy(r.gain.data(), &sa->gainStruct, sizeof sa->gainStruct);
    r.beats.resize(songanalysis_getNumberOfBeats(sa.get()));
    songanalysis_getBeats(sa.get(), r.beats.data(), 0, static_cast<u32>(r.beats.size()));
    r.downbeats.resize(songanalysis_getNumberOfDownbeats(sa.get()));
    songanalysis_getDownbeats(sa.get(), r.downbeats.data(), 0, static_cast<u32>(r.downbeats.size()));
    songanalysis_wfv_struct *points = nullptr;
    u32 count = 0, rate = 0;
    if (songanalysis_getWaveform(sa.get(), &points, &count, &rate) == SONGANALYSIS_ERROR_NOERROR && points) {
        r.waveform.resize(sizeof(songanalysis_wfv_struct) * count);
        std::memcpy(r.waveform.data(), points, r.waveform.size());
    }
    return r;
}

TEST(TwoAnalyses, OnTwoThreadsGiveWhatEachGivesAlone) {
    // Long enough for the tempo gate, the agents and the downbeats to act in either
    // configuration, short enough for ThreadSanitizer.
    const double seconds = orv::kDeviceConfig ? 45.0 : 25.0;
    const Pcm songs[2] = {makeDrumSong(120.0, seconds, 0.1), makeDrumSong(97.0, seconds, 1.3, 2, kRate, 6.0)};

    const Result alone[2] = {analyseSong(songs[0]), analyseSong(songs[1])};
    for (const Result &r : alone) {
        ASSERT_GT(r.beats.size(), 20u);
        ASSERT_GT(r.downbeats.size(), 4u);
        ASSERT_GT(r.bpm, 0.0f);
    }
    ASSERT_NE(alone[0].bpm, alone[1].bpm);

    Result together[2];
    std::barrier start(2);
    std::thread second([&] { together[1] = analyseSong(songs[1], &start); });
    together[0] = analyseSong(songs[0], &start);
    second.join();

    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(together[i].bpm, alone[i].bpm);
        EXPECT_EQ(together[i].beats, alone[i].beats);
        EXPECT_EQ(together[i].downbeats, alone[i].downbeats);
        EXPECT_TRUE(together[i] == alone[i]);
    }
}

} // namespace
