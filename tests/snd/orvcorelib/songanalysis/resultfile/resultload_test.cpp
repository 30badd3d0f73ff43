// Loading result files, hand-made ones included: what a damaged or foreign file may not do
// (load at all, or read past its sections or the grids' room) and what a file of either
// configuration carries into a record.
#include "resultfile_support.h"
#include "saved_song.h"

#include <cmath>
#include <limits>

namespace rftest {
namespace {

// Each case pairs a hand-made file with the error its load must return; the label is printed when
// a check fails.
struct LoadCase {
    const char *what;
    Bytes file;
    songanalysis_error expected;
};

// The bytes are written to x.sar in a folder made for this call and loaded with no waveform file,
// so the load must finish before the function returns.
songanalysis_error loadBytes(const Bytes &file, satest::Record &holder) {
    orvtest::TempDir dir;
    const std::string path = dir.file("x.sar");
    orvtest::writeFileBytes(path, file);
    return songanalysis_openAndLoadResults(holder.get(), path.c_str(), nullptr);
}

// Starts from the record a real analysis would store and applies one change, so each case differs
// from a loadable file in that one field only.
songanalysis_struct with(void (*change)(songanalysis_struct &)) {
    songanalysis_struct r = storedRecord();
    change(r);
    return r;
}

// Every case but the last breaks one thing at the start of the file or in the record; the minimal
// file is the control that must load.
TEST(ResultLoad, RefusesFilesThatDoNotStartAsAResultFile) {
    const Bytes record = recordBytes(storedRecord());
    std::vector<LoadCase> cases{
        {"record first",
         [&] {
             // A sealed file whose first section is the record, with no version section before it.
             Bytes f = sectionBytes("rawdata", record);
             seal(f);
             return f;
         }(),
         SONGANALYSIS_ERROR_FILEFORMAT},
        {"version of 8 bytes",
         [&] {
             // The version section carries 8 bytes where le32 would give 4.
             Bytes f = sectionBytes("version", Bytes(8, 0));
             append(f, sectionBytes("rawdata", record));
             seal(f);
             return f;
         }(),
         SONGANALYSIS_ERROR_FILEFORMAT},
        {"record of 100 bytes",
         [&] {
             Bytes f = sectionBytes("version", le32(SONGANALYSIS_VERSION));
             // The record section is 100 bytes rather than sizeof(songanalysis_struct).
             append(f, sectionBytes("rawdata", Bytes(100, 0)));
             seal(f);
             return f;
         }(),
         SONGANALYSIS_ERROR_FILEFORMAT},
        {"record cut short",
         [&] {
             Bytes f = sectionBytes("version", le32(SONGANALYSIS_VERSION));
             // The header claims 112 bytes but only 50 follow, and the file is not sealed.
             append(f, sectionBytes("rawdata", Bytes(50, 0), 112));
             return f;
         }(),
         SONGANALYSIS_ERROR_FILEFORMAT},
        {"empty file", Bytes{}, SONGANALYSIS_ERROR_FILEFORMAT},
        {"genre 4",
         handMadeFile(with([](songanalysis_struct &r) { r.genre = SONGANALYSIS_GENRE_CUSTOM; }), {}),
         SONGANALYSIS_ERROR_FILEFORMAT},
        {"genre -1",
         handMadeFile(with([](songanalysis_struct &r) { r.genre = static_cast<songanalysis_genre>(-1); }),
                      {}),
         SONGANALYSIS_ERROR_FILEFORMAT},
        {"rate 0", handMadeFile(with([](songanalysis_struct &r) { r.inputSampleRate = 0; }), {}),
         SONGANALYSIS_ERROR_FILEFORMAT},
        {"frame size 0", handMadeFile(with([](songanalysis_struct &r) { r.frameSize = 0; }), {}),
         SONGANALYSIS_ERROR_FILEFORMAT},
        {"tempo not a number",
         handMadeFile(with([](songanalysis_struct &r) { r.beatsPerMinute = std::nanf(""); }), {}),
         SONGANALYSIS_ERROR_FILEFORMAT},
        {"tempo infinite",
         handMadeFile(with([](songanalysis_struct &r) { r.beatsPerMinute = INFINITY; }), {}),
         SONGANALYSIS_ERROR_FILEFORMAT},
        {"grid section past the end",
         handMadeFile(storedRecord(), {sectionBytes("beats", msList({500, 1000}), 4000)}),
         SONGANALYSIS_ERROR_FILEERROR},
        {"empty section before more",
         [&] {
             // The size-0 section ends a walk like parse's, so the fixbpm after it is never
             // reached; this load is expected to fail with the generic error rather than a format
             // error.
             Bytes f =
                 handMadeFile(storedRecord(), {sectionBytes("nothing", {}), sectionBytes("fixbpm", le32(0))});
             return f;
         }(),
         SONGANALYSIS_ERROR_ERROR},
        {"minimal file", handMadeFile(storedRecord(), {}), SONGANALYSIS_ERROR_NOERROR},
    };
    // A fresh holder per case keeps one case's load from leaving the next holder opened.
    for (const LoadCase &c : cases) {
        satest::Record holder = resultHolder();
        EXPECT_EQ(loadBytes(c.file, holder), c.expected) << c.what;
        // A failed load leaves the record closed and ready for another load.
        EXPECT_EQ(holder->isOpened != 0, c.expected == SONGANALYSIS_ERROR_NOERROR) << c.what;
    }
}

// A file past the most a result file takes is no result file: neither the load nor the profile
// read nor the validation walks its sections (a walk costs what the file's size says).
TEST(ResultLoad, AFileLargerThanAResultFileIsNotWalked) {
    // The size of the file with an empty padding section is measured first; the padding then gets
    // total minus that many bytes, so the sealed file is exactly total bytes long. For example, a
    // bare size of 500 and a total of 600 gives 100 padding bytes. The total must be at least the
    // bare size, or the unsigned subtraction wraps.
    const auto ofSize = [](std::size_t total) {
        const std::size_t bare = handMadeFile(storedRecord(), {sectionBytes("padding", {})}).size();
        return handMadeFile(storedRecord(), {sectionBytes("padding", Bytes(total - bare, 0))});
    };
    struct Case {
        std::size_t size;
        bool walked;
    };
    // One file sits exactly at the limit and one is a single byte past it.
    for (const Case c : {Case{SONGANALYSIS_MAX_RESULT_FILE_BYTES, true}, Case{SONGANALYSIS_MAX_RESULT_FILE_BYTES + 1, false}}) {
        SCOPED_TRACE(c.size);
        orvtest::TempDir dir;
        const std::string path = dir.file("x.sar");
        const Bytes file = ofSize(c.size);
        // Guards the size arithmetic above: if the builder missed the target, the boundary would
        // not be tested.
        ASSERT_EQ(file.size(), c.size);
        orvtest::writeFileBytes(path, file);
        satest::Record holder = resultHolder();
        EXPECT_EQ(songanalysis_openAndLoadResults(holder.get(), path.c_str(), nullptr),
                  c.walked ? SONGANALYSIS_ERROR_NOERROR : SONGANALYSIS_ERROR_FILEFORMAT);
        u32 points = 0;
        // The profile is read by path with a null first argument, and must succeed or fail on the
        // same side of the limit as the load.
        EXPECT_EQ(songanalysis_readWaveformProfile(nullptr, &points, path.c_str()),
                  c.walked ? SONGANALYSIS_ERROR_NOERROR : SONGANALYSIS_ERROR_FILEFORMAT);
        // Only success is compared here, so any error code is accepted past the limit.
        EXPECT_EQ(songanalysis_validate(path.c_str(), nullptr, nullptr, nullptr) == SONGANALYSIS_ERROR_NOERROR,
                  c.walked);
    }
}

TEST(ResultLoad, OpenRecordsAndMissingFiles) {
    satest::Record holder = resultHolder();
    orvtest::TempDir dir;
    // A path that does not exist is a file error, not a format error.
    EXPECT_EQ(songanalysis_openAndLoadResults(holder.get(), dir.file("missing.sar").c_str(), nullptr),
              SONGANALYSIS_ERROR_FILEERROR);
    ASSERT_EQ(loadBytes(handMadeFile(storedRecord(), {}), holder), SONGANALYSIS_ERROR_NOERROR);
    // A second load into a holder that is still open is refused.
    EXPECT_EQ(loadBytes(handMadeFile(storedRecord(), {}), holder), SONGANALYSIS_ERROR_ALREADYOPENED);
    // Closing makes the holder loadable again for the waveform case below.
    songanalysis_close(holder.get());
    // A waveform file that cannot be opened fails the load.
    const std::string sar = dir.file("a.sar");
    orvtest::writeFileBytes(sar, handMadeFile(storedRecord(), {}));
    EXPECT_EQ(songanalysis_openAndLoadResults(holder.get(), sar.c_str(), dir.file("none.wfv").c_str()),
              SONGANALYSIS_ERROR_FILEERROR);
    // Even though the result file itself was good, the failed waveform open leaves the record
    // closed.
    EXPECT_EQ(holder->isOpened, 0u);
}

TEST(ResultLoad, OtherVersionsLoadWithAWarning) {
    // Three file versions around the app's own. Only the middle one is expected to load without
    // the warning line, and all three must load.
    for (auto [version, warns] : {std::pair{0x03020000u, true}, {0x0301FFFFu, false}, {0x03000000u, true}}) {
        satest::Record holder = resultHolder();
        // gtest's internal capture collects what the load prints, so the warning can be searched
        // for.
        testing::internal::CaptureStdout();
        EXPECT_EQ(loadBytes(handMadeFile(storedRecord(), {}, version), holder), SONGANALYSIS_ERROR_NOERROR);
        const std::string out = testing::internal::GetCapturedStdout();
        char line[64];
        // Builds the exact expected line; %08x prints the file version as 8 zero-padded hex digits
        // beside the fixed app version.
        std::snprintf(line, sizeof line, "WARNING: SA-APP=03010500 SA-FILE=%08x\n", version);
        EXPECT_EQ(out.find(line) != std::string::npos, warns) << std::hex << version << ": " << out;
    }
}

// A file written with the other configuration's rate and frame size loads into the same
// positions in ms.
TEST(ResultLoad, GridsInMsLoadInEitherConfiguration) {
    // Beats every 500 ms, with downbeats at the first and last of them.
    const std::vector<u32> beats{500, 1000, 1500, 2000, 2500};
    const std::vector<u32> downbeats{500, 2500};
    // One frame lasts 256/11025 ≈ 23.2 ms in the first configuration and 128/22050 ≈ 5.8 ms in the
    // second.
    for (auto [rate, frame] : {std::pair{11025u, 256u}, {22050u, 128u}}) {
        satest::Record holder = resultHolder();
        const Bytes file =
            handMadeFile(storedRecord(rate, frame),
                         {sectionBytes("beats", msList(beats)), sectionBytes("dbeat", msList(downbeats))});
        ASSERT_EQ(loadBytes(file, holder), SONGANALYSIS_ERROR_NOERROR);
        // The frame size stored in the file is kept, not replaced by this build's.
        EXPECT_EQ(holder->frameSize, frame);
        ASSERT_EQ(songanalysis_getNumberOfBeats(holder.get()), beats.size());
        ASSERT_EQ(songanalysis_getNumberOfDownbeats(holder.get()), downbeats.size());
        std::vector<u32> back(beats.size());
        songanalysis_getBeats(holder.get(), back.data(), 0, static_cast<u32>(back.size()));
        const double frameMs = 1000.0 * frame / rate;
        // The tolerance is half a frame plus 1 ms: about 12.6 ms at 11025/256 and about 3.9 ms at
        // 22050/128.
        for (size_t i = 0; i < beats.size(); ++i) EXPECT_NEAR(back[i], beats[i], frameMs / 2 + 1) << rate;
    }
}

TEST(ResultLoad, GridsNeverPassTheirRoom) {
    // The list is 100 entries longer than the beat grid's room, with times 100, 110, 120 ms and so
    // on.
    std::vector<u32> many(SONGANALYSIS_MAX_BEATS + 100);
    for (u32 i = 0; i < many.size(); ++i) many[i] = 100 + 10 * i;
    satest::Record holder = resultHolder();
    const Bytes file = handMadeFile(storedRecord(),
                                    {sectionBytes("beats", msList(many)), sectionBytes("dbeat", msList(many)),
                                     sectionBytes("fixbpm", le32(std::bit_cast<u32>(128.0f)))});
    ASSERT_EQ(loadBytes(file, holder), SONGANALYSIS_ERROR_NOERROR);
    EXPECT_EQ(songanalysis_getNumberOfBeats(holder.get()), SONGANALYSIS_MAX_BEATS);
    EXPECT_EQ(songanalysis_getNumberOfDownbeats(holder.get()), SONGANALYSIS_MAX_DOWNBEATS);
    // The sections after the cut grids are still read.
    EXPECT_FLOAT_EQ(songanalysis_getFixedBPM(holder.get()), 128.0f);
}

TEST(ResultLoad, AStoredFixedTempoMarksTheRecordChanged) {
    // storedTempo goes into the record and fixed into the fixbpm section; dirty and expectedFixed
    // are what the load must produce.
    struct Case {
        float storedTempo, fixed;
        bool dirty;
        float expectedFixed;
    } cases[] = {{120.0f, 124.0f, true, 124.0f},
                 {120.0f, 0.0f, true, 0.0f},
                 {0.0f, 124.0f, false, -1.0f},
                 {120.0f, 1000.0f, true, 0.0f}};
    for (const Case &c : cases) {
        songanalysis_struct r = storedRecord();
        r.beatsPerMinute = c.storedTempo;
        satest::Record holder = resultHolder();
        ASSERT_EQ(
            loadBytes(handMadeFile(r, {sectionBytes("fixbpm", le32(std::bit_cast<u32>(c.fixed)))}), holder),
            SONGANALYSIS_ERROR_NOERROR);
        EXPECT_EQ(holder->dirty != 0, c.dirty) << c.fixed;
        EXPECT_FLOAT_EQ(songanalysis_getFixedBPM(holder.get()), c.expectedFixed) << c.fixed;
    }
}

TEST_F(SavedSong, EveryCutOfARealFileLoadsOrFailsCleanly) {
    const Bytes whole = orvtest::readFileBytes(original().sar);
    // Every cut under 400 bytes is tried, covering the headers and the record byte by byte; past
    // that, the step is 97. A cut of 0 is the empty file.
    for (size_t cut = 0; cut < whole.size(); cut += (cut < 400 ? 1 : 97)) {
        satest::Record holder = resultHolder();
        const songanalysis_error e =
            loadBytes(Bytes(whole.begin(), whole.begin() + static_cast<long>(cut)), holder);
        // The record is open exactly when the load reports success.
        EXPECT_EQ(holder->isOpened != 0, e == SONGANALYSIS_ERROR_NOERROR) << cut;
        if (e == SONGANALYSIS_ERROR_NOERROR) {
            // A cut file that loads can never claim more beats than the whole file had.
            EXPECT_LE(songanalysis_getNumberOfBeats(holder.get()), beats_);
        }
    }
}

TEST_F(SavedSong, CloseWithSaveSavesOnlyAChangedRecord) {
    orvtest::TempDir dir;
    const SongFiles files = copyTo(dir);
    // A null record and a record never opened are both refused as not opened.
    EXPECT_EQ(songanalysis_closeWithSave(nullptr, files.sar.c_str()), SONGANALYSIS_ERROR_NOTOPENED);
    satest::Record holder = resultHolder();
    EXPECT_EQ(songanalysis_closeWithSave(holder.get(), files.sar.c_str()), SONGANALYSIS_ERROR_NOTOPENED);

    // Kept to prove that a save of an unchanged record does not touch the file.
    const Bytes before = orvtest::readFileBytes(files.sar);
    ASSERT_EQ(songanalysis_openAndLoadResults(holder.get(), files.sar.c_str(), nullptr),
              SONGANALYSIS_ERROR_NOERROR);
    holder->dirty = 0; // as if nothing loaded counted as a change
    EXPECT_EQ(songanalysis_closeWithSave(holder.get(), files.sar.c_str()), SONGANALYSIS_ERROR_NOERROR);
    EXPECT_EQ(orvtest::readFileBytes(files.sar), before);

    ASSERT_EQ(songanalysis_openAndLoadResults(holder.get(), files.sar.c_str(), nullptr),
              SONGANALYSIS_ERROR_NOERROR);
    // A real change, so the close below must write.
    ASSERT_EQ(songanalysis_setFixedBPM(holder.get(), 123.0f), SONGANALYSIS_ERROR_NOERROR);
    EXPECT_EQ(songanalysis_closeWithSave(holder.get(), files.sar.c_str()), SONGANALYSIS_ERROR_NOERROR);
    // Closing with a save also leaves the record closed.
    EXPECT_EQ(holder->isOpened, 0u);
    EXPECT_FLOAT_EQ(find(parse(orvtest::readFileBytes(files.sar)), "fixbpm")->floatAt(), 123.0f);
}

} // namespace
} // namespace rftest
