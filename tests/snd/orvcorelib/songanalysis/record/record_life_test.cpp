// Creating and destroying records: the sizes of each quality, refused sizes, the values of
// a new record, the private state that only the live record reaches, and what a record that
// is not opened for an analysis does with frames and queries.
#include "snd/orvcorelib/songanalysis/record/analysis_support.h"

#include "songanalysis/record/songanalysis_handle.h"

#include <cmath>
#include <cstring>

namespace {

using namespace satest;

TEST(AnalysisRecordLife, QualityChoosesFrameAndFftSize) {
    struct Case {
        songanalysis_quality quality;
        u32 frameArg, fftArg;
        u32 frameSize, fftSize;
    };
    const Case cases[] = {
        {SONGANALYSIS_QUALITY_LOW, 7, 9, kFrame, 256},
        {SONGANALYSIS_QUALITY_MID, 0, 0, kFrame, 512},
        {SONGANALYSIS_QUALITY_HIGH, 0, 0, kFrame, 1024},
        {SONGANALYSIS_QUALITY_CUSTOM, 100, 4096, 100, 4096},
        {SONGANALYSIS_QUALITY_CUSTOM, 128, 128, 128, 128},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.quality);
        // Each record gets 5 as its global feature mask and has the frame and FFT arguments passed
        // to it, even for the fixed qualities, which must ignore them: LOW is given 7 and 9 and
        // still comes out at kFrame and 256. MID and HIGH double the FFT size each step. CUSTOM
        // takes both sizes as given, including a frame that is not a power of two (100) and a
        // frame equal to the FFT (128).
        Record sa(songanalysis_new(c.quality, SONGANALYSIS_MODE_ONLINE, 5, c.frameArg, c.fftArg));
        ASSERT_NE(sa, nullptr);
        EXPECT_EQ(sa->frameSize, c.frameSize);
        EXPECT_EQ(sa->fftSize, c.fftSize);
        EXPECT_EQ(sa->quality, c.quality);
        EXPECT_EQ(sa->mode, SONGANALYSIS_MODE_ONLINE);
        EXPECT_EQ(sa->globalFeatures, 5u);
        EXPECT_EQ(sa->inputSampleRate, orv::kAnalysisSampleRate);
        // 700 is the default reference gain. Bit rate and duration start at -1 rather than 0, as
        // markers that are not yet known before an open.
        EXPECT_EQ(sa->gainStruct.refGain, 700u);
        EXPECT_EQ(sa->bitRate, -1);
        EXPECT_EQ(sa->durationInMs, -1);
        // Everything else starts at 0.
        EXPECT_EQ(sa->lastError, SONGANALYSIS_ERROR_NOERROR);
        EXPECT_EQ(sa->isOpened, 0u);
        EXPECT_EQ(sa->isFinalized, 0u);
        EXPECT_EQ(sa->songFeatures, 0u);
        EXPECT_EQ(sa->audioStart, 0);
        EXPECT_EQ(sa->audioEnd, 0);
        EXPECT_EQ(sa->beatsPerMinute, 0.0f);
        EXPECT_EQ(sa->sampleRate, 0u);
        EXPECT_EQ(sa->dirty, 0);
        // A new record already holds a non-zero token in its private slot, so its handle exists
        // from creation and not only from open.
        EXPECT_NE(sa->private_, 0u);
    }
}

TEST(AnalysisRecordLife, RefusesSizesItCannotAnalyseWith) {
    struct Case {
        const char *name;
        songanalysis_quality quality;
        u32 frameSize, fftSize;
    };
    // The refused sizes cover an FFT that is not a power of two (1000), one too small to hold an
    // onset band (64), and one above the largest accepted (8192). They also cover a zero frame, a
    // frame one sample longer than its FFT (513 against 512), and a quality value outside the
    // enum.
    const Case cases[] = {
        {"FFT size not a power of two", SONGANALYSIS_QUALITY_CUSTOM, 128, 1000},
        {"FFT without an onset band", SONGANALYSIS_QUALITY_CUSTOM, 32, 64},
        {"FFT beyond the largest", SONGANALYSIS_QUALITY_CUSTOM, 128, 8192},
        {"no frame", SONGANALYSIS_QUALITY_CUSTOM, 0, 512},
        {"frame beyond the FFT", SONGANALYSIS_QUALITY_CUSTOM, 513, 512},
        {"unknown quality", static_cast<songanalysis_quality>(9), 128, 512},
    };
    for (const Case &c : cases)
        EXPECT_EQ(songanalysis_new(c.quality, SONGANALYSIS_MODE_OFFLINE, 255, c.frameSize, c.fftSize),
                  nullptr)
            << c.name;
    // Destroying null must return without effect; the test only passes if it does not crash.
    songanalysis_destroy(nullptr);
}

// The token in the slot ties the private state to the record's own address: a byte copy
// elsewhere in memory, as a queue message or a result file would hold, reaches nothing.
TEST(AnalysisRecordLife, OnlyTheLiveRecordReachesItsState) {
    auto sa = makeRecord();
    songanalysis_handle *h = songanalysis_getHandle(sa.get());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->owner, sa.get());

    songanalysis_struct copy;
    // The byte copy carries the same private token as the live record but sits at another address,
    // so the owner check against the record's address fails for it.
    std::memcpy(&copy, sa.get(), sizeof copy);
    EXPECT_EQ(songanalysis_getHandle(&copy), nullptr);
    // Queries and edits on the copy see no grid and change nothing.
    EXPECT_EQ(songanalysis_getNumberOfBeats(&copy), 0u);
    EXPECT_EQ(songanalysis_addBeat(&copy, 100), SONGANALYSIS_ERROR_NOTOPENED);
    // Open on the copy fails with the general error rather than NOTOPENED, unlike addBeat.
    EXPECT_EQ(songanalysis_open(&copy, 255, orv::kAnalysisSampleRate, 1000, 2, 0.0f,
                                SONGANALYSIS_GENRE_DEFAULT, nullptr),
              SONGANALYSIS_ERROR_ERROR);
    songanalysis_destroy(&copy); // not a live record: nothing happens

    copy.private_ = 0;
    EXPECT_EQ(songanalysis_getHandle(&copy), nullptr);
    EXPECT_EQ(songanalysis_getHandle(nullptr), nullptr);
    // The live record still reaches the same handle, which shows that destroying the copy released
    // nothing.
    EXPECT_EQ(songanalysis_getHandle(sa.get()), h);
}

TEST(AnalysisRecordLife, RecordNotOpenedForAnAnalysisIgnoresFrames) {
    auto sa = makeRecord();
    const std::vector<s16> frame(2 * kFrame, 3000);
    // A record that was never opened consumes no frames, and finalize neither succeeds nor sets
    // isFinalized; a null record gets the same answers.
    EXPECT_EQ(songanalysis_process(sa.get(), frame.data(), kFrame), 0u);
    EXPECT_EQ(songanalysis_finalize(sa.get(), nullptr, 0, false), SONGANALYSIS_ERROR_NOTOPENED);
    EXPECT_EQ(sa->isFinalized, 0u);
    EXPECT_EQ(songanalysis_process(nullptr, frame.data(), kFrame), 0u);
    EXPECT_EQ(songanalysis_finalize(nullptr, nullptr, 0, false), SONGANALYSIS_ERROR_NOTOPENED);

    // A record opened for stored results is opened but not for analysis: it still takes no frames
    // and cannot finalize, marks audioStart as -1 and counts no frames.
    ASSERT_EQ(songanalysis_openForResults(sa.get(), SONGANALYSIS_FEATURE_BEATS, orv::kAnalysisSampleRate,
                                          1000, 2, 0.0f, SONGANALYSIS_GENRE_DEFAULT, nullptr),
              SONGANALYSIS_ERROR_NOERROR);
    EXPECT_EQ(songanalysis_process(sa.get(), frame.data(), kFrame), 0u);
    EXPECT_EQ(songanalysis_finalize(sa.get(), nullptr, 0, false), SONGANALYSIS_ERROR_NOTOPENED);
    EXPECT_EQ(sa->audioStart, -1);
    EXPECT_EQ(songanalysis_getHandle(sa.get())->frameCount, 0);
    // Taps need a tracker; a record of loaded results takes them and has nothing to do.
    EXPECT_EQ(songanalysis_tapBeat(sa.get(), 500), SONGANALYSIS_ERROR_NOERROR);
    EXPECT_EQ(songanalysis_tapBeatReset(sa.get()), SONGANALYSIS_ERROR_NOERROR);
    EXPECT_EQ(songanalysis_tapDownbeat(sa.get(), 500), SONGANALYSIS_ERROR_NOTSUPPORTED);
    EXPECT_EQ(songanalysis_getHandle(sa.get())->beatTracker, nullptr);
}

// The mode is set before open, while no tracker exists yet; open must pass it on to the tracker it
// creates, which weights taps 0, 4 or 20 by mode.
TEST(AnalysisRecordLife, UserInputModeReachesATrackerMadeLater) {
    struct Case {
        songanalysis_userinputmode mode;
        s32 tapWeight;
    };
    const Case cases[] = {{SONGANALYSIS_USERINPUTMODE_IGNORE, 0},
                          {SONGANALYSIS_USERINPUTMODE_GUIDE, 4},
                          {SONGANALYSIS_USERINPUTMODE_OVERWRITE, 20}};
    for (const Case &c : cases) {
        auto sa = makeRecord();
        EXPECT_EQ(songanalysis_setUserInputMode(sa.get(), c.mode), SONGANALYSIS_ERROR_NOERROR);
        ASSERT_EQ(songanalysis_open(sa.get(), SONGANALYSIS_FEATURE_BEATS, orv::kAnalysisSampleRate, 1000, 2,
                                    0.0f, SONGANALYSIS_GENRE_DEFAULT, nullptr),
                  SONGANALYSIS_ERROR_NOERROR);
        const beattracker_struct *bt = songanalysis_getHandle(sa.get())->beatTracker;
        EXPECT_EQ(static_cast<s32>(bt->userInputMode), static_cast<s32>(c.mode));
        EXPECT_EQ(bt->private_->tapWeight, c.tapWeight);
    }
}

TEST(AnalysisRecordLife, TapsReachTheTrackerInFrames) {
    auto sa = makeRecord();
    ASSERT_EQ(songanalysis_open(sa.get(), SONGANALYSIS_FEATURE_BEATS, orv::kAnalysisSampleRate, 1000, 2, 0.0f,
                                SONGANALYSIS_GENRE_DEFAULT, nullptr),
              SONGANALYSIS_ERROR_NOERROR);
    const beattracker_struct *bt = songanalysis_getHandle(sa.get())->beatTracker;
    EXPECT_EQ(songanalysis_tapBeat(sa.get(), 1000), SONGANALYSIS_ERROR_NOERROR);
    float tap = 0.0f;
    circbuff_readLatest(bt->private_->tap, &tap, 1);
    // The tap at 1000 ms is stored as a frame index: one second holds kRate / kFrame frames,
    // rounded half up by adding 0.5 before truncation.
    EXPECT_EQ(tap, static_cast<float>(static_cast<u32>(kRate / kFrame + 0.5)));
    EXPECT_EQ(bt->private_->tapState, TAPSTATE_STARTED);
    EXPECT_EQ(songanalysis_tapBeatReset(sa.get()), SONGANALYSIS_ERROR_NOERROR);
    EXPECT_EQ(bt->private_->tapState, TAPSTATE_RESET);
    EXPECT_EQ(songanalysis_tapDownbeat(sa.get(), 1000), SONGANALYSIS_ERROR_NOTSUPPORTED);
}

TEST(AnalysisRecordLife, AlbumCallsReachTheLoudnessAnalyser) {
    auto sa = makeRecord();
    // newAlbum sizes the loudness analyser's album at 3 songs, and albumEnd frees its album gain
    // buffer; a null record reports NOTOPENED.
    EXPECT_EQ(songanalysis_newAlbum(sa.get(), 3), SONGANALYSIS_ERROR_NOERROR);
    const replaygain_struct *rpg = songanalysis_getHandle(sa.get())->rpg;
    EXPECT_EQ(rpg->albumSize, 3u);
    EXPECT_EQ(songanalysis_albumEnd(sa.get()), SONGANALYSIS_ERROR_NOERROR);
    EXPECT_EQ(rpg->albumGain, nullptr);
    EXPECT_EQ(songanalysis_newAlbum(nullptr, 3), SONGANALYSIS_ERROR_NOTOPENED);
}

// Close gives back what the song held; the record opens again for another song, and a
// record destroyed while opened leaks nothing (the sanitizer checks at exit).
TEST(AnalysisRecordLife, CloseReleasesTheSongAndAllowsAnotherOpen) {
    auto sa = makeRecord();
    // Two rounds on one record show that close leaves it ready to open again, with a frame
    // processed in each round so that the working buffers are in use.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(songanalysis_open(sa.get(), SONGANALYSIS_FEATURE_ALL, orv::kAnalysisSampleRate, 1000, 2,
                                    0.0f, SONGANALYSIS_GENRE_DEFAULT, nullptr),
                  SONGANALYSIS_ERROR_NOERROR);
        const std::vector<s16> frame(2 * kFrame, 3000);
        songanalysis_process(sa.get(), frame.data(), kFrame);
        songanalysis_close(sa.get());
        const songanalysis_handle *h = songanalysis_getHandle(sa.get());
        EXPECT_EQ(sa->isOpened, 0u);
        // Close frees the waveform points, the loudness RMS buffer and the tracker's peak train.
        // The loudness analyser and the tracker themselves stay, since both are still read through
        // the handle.
        EXPECT_EQ(h->wfvSamples, nullptr);
        EXPECT_EQ(h->wfvCnt, 0);
        EXPECT_EQ(h->wfvSize, 0);
        EXPECT_EQ(h->rpg->rms, nullptr);
        EXPECT_EQ(h->beatTracker->private_->peakTrain, nullptr);
        // With the waveform gone, asking for it is a mode error rather than a crash on the null
        // arguments.
        EXPECT_EQ(songanalysis_getWaveform(sa.get(), nullptr, nullptr, nullptr), SONGANALYSIS_ERROR_MODE);
    }
    // This second record is destroyed while still open, so destroy alone must release what open
    // took.
    songanalysis_struct *open =
        songanalysis_new(SONGANALYSIS_QUALITY_HIGH, SONGANALYSIS_MODE_OFFLINE, 255, 0, 0);
    ASSERT_EQ(songanalysis_open(open, SONGANALYSIS_FEATURE_ALL, orv::kAnalysisSampleRate, 1000, 2, 0.0f,
                                SONGANALYSIS_GENRE_DEFAULT, nullptr),
              SONGANALYSIS_ERROR_NOERROR);
    songanalysis_destroy(open);
}

} // namespace
