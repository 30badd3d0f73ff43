// The save after a grid edit: in place while the layout holds, a whole rewrite when a grid
// grew or shrank, and in both cases a file whose other sections and cross-checks survive.
#include "saved_song.h"

namespace rftest {
namespace {

using ResultEdit = SavedSong;

// These sections must come out of any edit with their bytes unchanged.
const std::vector<std::string> kCarried{"wfprof", "fname", "comment", "songcs", "sekcs", "wfvcs"};

songanalysis_error editSave(songanalysis_struct *sa, const std::string &sar) {
    // Only the second name is set, to the result file's path; the other three are null.
    const songanalysis_filenames_struct names{nullptr, sar.c_str(), nullptr, nullptr};
    return songanalysis_saveResults(sa, &names, 0, 0, 0, 0, nullptr, 0);
}

// A new fixed tempo alone keeps the layout. The file keeps its size and section order, fixbpm
// holds the new value, the carried sections are untouched, the file still validates against its
// companion files, and a reload returns the tempo.
TEST_F(ResultEdit, AFixedTempoIsWrittenInPlace) {
    orvtest::TempDir dir;
    const SongFiles files = copyTo(dir);
    const Bytes before = orvtest::readFileBytes(files.sar);
    satest::Record holder = resultHolder();
    ASSERT_EQ(songanalysis_openAndLoadResults(holder.get(), files.sar.c_str(), nullptr),
              SONGANALYSIS_ERROR_NOERROR);
    ASSERT_EQ(songanalysis_setFixedBPM(holder.get(), 121.5f), SONGANALYSIS_ERROR_NOERROR);
    ASSERT_EQ(editSave(holder.get(), files.sar), SONGANALYSIS_ERROR_NOERROR);
    // A successful save clears the record's dirty flag.
    EXPECT_EQ(holder->dirty, 0);

    const Bytes after = orvtest::readFileBytes(files.sar);
    // An equal size shows that the file was written in place, not rebuilt.
    ASSERT_EQ(after.size(), before.size());
    const std::vector<Section> old = parse(before), now = parse(after);
    EXPECT_EQ(names(now), names(old));
    EXPECT_FLOAT_EQ(find(now, "fixbpm")->floatAt(), 121.5f);
    for (const std::string &name : kCarried) EXPECT_EQ(find(now, name)->data, find(old, name)->data) << name;
    EXPECT_EQ(
        songanalysis_validate(files.sar.c_str(), files.sek.c_str(), files.wfv.c_str(), files.aud.c_str()),
        SONGANALYSIS_ERROR_NOERROR);

    satest::Record again = resultHolder();
    ASSERT_EQ(songanalysis_openAndLoadResults(again.get(), files.sar.c_str(), nullptr),
              SONGANALYSIS_ERROR_NOERROR);
    EXPECT_FLOAT_EQ(songanalysis_getFixedBPM(again.get()), 121.5f);
}

// Each case changes the number of beats, so the save rebuilds the whole file; the carried sections
// must survive that rebuild byte for byte.
TEST_F(ResultEdit, ChangedGridsRewriteTheFileAndCarryTheRestOver) {
    struct Case {
        const char *what;
        void (*edit)(songanalysis_struct *, const std::vector<u32> &);
        int beatChange;
    } cases[] = {
        {"beat added",
         [](songanalysis_struct *sa, const std::vector<u32> &b) { songanalysis_addBeat(sa, b[3] + 100); }, 1},
        {"beat removed",
         [](songanalysis_struct *sa, const std::vector<u32> &) {
             // The beats are read back from the record so the sixth one is removed by its own
             // value.
             std::vector<u32> ms(songanalysis_getNumberOfBeats(sa));
             songanalysis_getBeats(sa, ms.data(), 0, static_cast<u32>(ms.size()));
             songanalysis_removeBeat(sa, ms[5]);
         },
         -1},
        {"all beats gone",
         [](songanalysis_struct *sa, const std::vector<u32> &) {
             // A null list with count 0 empties both grids.
             songanalysis_setBeats(sa, nullptr, 0);
             songanalysis_setDownbeats(sa, nullptr, 0);
         },
         0},
    };
    for (const Case &c : cases) {
        orvtest::TempDir dir;
        const SongFiles files = copyTo(dir);
        const std::vector<Section> old = parse(orvtest::readFileBytes(files.sar));
        satest::Record holder = resultHolder();
        ASSERT_EQ(songanalysis_openAndLoadResults(holder.get(), files.sar.c_str(), nullptr),
                  SONGANALYSIS_ERROR_NOERROR);
        c.edit(holder.get(), beatMs_);
        // Every case also sets a fixed tempo, so each rebuilt file must end with a fixbpm section.
        songanalysis_setFixedBPM(holder.get(), 119.0f);
        ASSERT_EQ(editSave(holder.get(), files.sar), SONGANALYSIS_ERROR_NOERROR) << c.what;

        const std::vector<Section> now = parse(orvtest::readFileBytes(files.sar));
        // Only the "all beats gone" case expects 0 beats. Otherwise the fixture's beats_ is
        // shifted by the case's change, for example beats_ + 1 when a beat is added.
        const u32 expectedBeats =
            c.beatChange == 0 && std::string(c.what) == "all beats gone" ? 0 : beats_ + c.beatChange;
        // With no beats left, the rebuilt file has no "beats" section at all, rather than one
        // holding zero beats.
        if (expectedBeats > 0) {
            EXPECT_EQ(find(now, "nbeats")->u32At(), expectedBeats) << c.what;
        } else {
            EXPECT_EQ(find(now, "beats"), nullptr) << c.what;
        }
        for (const std::string &name : kCarried) {
            ASSERT_NE(find(now, name), nullptr) << c.what << " " << name;
            EXPECT_EQ(find(now, name)->data, find(old, name)->data) << c.what << " " << name;
        }
        EXPECT_EQ(names(now).back(), "fixbpm");
        EXPECT_FLOAT_EQ(find(now, "fixbpm")->floatAt(), 119.0f) << c.what;
        EXPECT_EQ(
            songanalysis_validate(files.sar.c_str(), files.sek.c_str(), files.wfv.c_str(), files.aud.c_str()),
            SONGANALYSIS_ERROR_NOERROR)
            << c.what;
        satest::Record again = resultHolder();
        ASSERT_EQ(songanalysis_openAndLoadResults(again.get(), files.sar.c_str(), nullptr),
                  SONGANALYSIS_ERROR_NOERROR);
        // A reload must agree with the count written.
        EXPECT_EQ(songanalysis_getNumberOfBeats(again.get()), expectedBeats) << c.what;
    }
}

// The sections of a small analysed song, with a beat grid of four beats.
std::vector<Bytes> fourBeatSections() {
    // The four beats lie 500 ms apart, which is 60000 / 120, matching the 120 BPM section.
    const std::vector<u32> beats{500, 1000, 1500, 2000};
    return {sectionBytes("isfinal", le32(1)),   sectionBytes("audiost", le32(0)),
            sectionBytes("audioen", le32(0)),   sectionBytes("musicst", le32(0)),
            sectionBytes("lenms", le32(60000)), sectionBytes("bpm", le32(std::bit_cast<u32>(120.0f))),
            sectionBytes("nbeats", le32(4)),    sectionBytes("beats", msList(beats))};
}

// A file whose last sections are not the fixed tempo gets it where its checksum stood.
TEST(ResultEditHandMade, AFileWithoutAFixedTempoGetsOneAppended) {
    // The file ends in a 40-byte comment, so the fixed tempo cannot overwrite an existing fixbpm.
    // It is added after the last section, and the file grows by exactly 16 bytes.
    orvtest::TempDir dir;
    const std::string sar = dir.file("x.sar");
    songanalysis_struct record = storedRecord();
    // The record claims a beat grid, so the loader reads the grid sections.
    record.songFeatures = SONGANALYSIS_FEATURE_BEATS;
    std::vector<Bytes> sections = fourBeatSections();
    sections.push_back(sectionBytes("comment", Bytes(40, 'c')));
    const Bytes file = handMadeFile(record, sections);
    orvtest::writeFileBytes(sar, file);
    satest::Record holder = resultHolder();
    ASSERT_EQ(songanalysis_openAndLoadResults(holder.get(), sar.c_str(), nullptr),
              SONGANALYSIS_ERROR_NOERROR);
    ASSERT_EQ(songanalysis_setFixedBPM(holder.get(), 125.0f), SONGANALYSIS_ERROR_NOERROR);
    ASSERT_EQ(editSave(holder.get(), sar), SONGANALYSIS_ERROR_NOERROR);
    const Bytes after = orvtest::readFileBytes(sar);
    EXPECT_EQ(after.size(), file.size() + 16);
    const std::vector<Section> old = parse(file), now = parse(after);
    std::vector<std::string> expected = names(old);
    expected.push_back("fixbpm");
    EXPECT_EQ(names(now), expected);
    EXPECT_EQ(find(now, "comment")->data, find(old, "comment")->data);
    EXPECT_FLOAT_EQ(now.back().floatAt(), 125.0f);
    EXPECT_EQ(songanalysis_validate(sar.c_str(), nullptr, nullptr, nullptr), SONGANALYSIS_ERROR_NOERROR);
}

// Files whose end is not a fixed tempo of 4 bytes and a seal: an edit must still leave a file
// that validates, loads with its grid and holds every section it had. (A file with a stray
// byte after its last section and no seal was found by fuzzing: the fixed tempo used to be
// written 4 bytes before the end, into the grid, and the edited file no longer loaded.)
TEST(ResultEditHandMade, AFileThatDoesNotEndInASealedFixedTempoIsEditedSoundly) {
    songanalysis_struct record = storedRecord();
    record.songFeatures = SONGANALYSIS_FEATURE_BEATS;
    // This file is built section by section, starting with version and rawdata, and ends in one
    // zero byte with no seal after it.
    Bytes stray = sectionBytes("version", le32(SONGANALYSIS_VERSION));
    append(stray, sectionBytes("rawdata", recordBytes(record)));
    for (const Bytes &s : fourBeatSections()) append(stray, s);
    stray.push_back(0);
    std::vector<Bytes> longTempo = fourBeatSections();
    // A fixbpm section of 8 bytes, not the 4 a tempo takes.
    longTempo.push_back(sectionBytes("fixbpm", Bytes(8, 0)));
    const struct {
        const char *what;
        Bytes file;
    } cases[] = {
        {"a stray byte and no seal", stray},
        {"a fixed tempo of 8 bytes", handMadeFile(record, longTempo)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        orvtest::TempDir dir;
        const std::string sar = dir.file("x.sar");
        orvtest::writeFileBytes(sar, c.file);
        satest::Record holder = resultHolder();
        ASSERT_EQ(songanalysis_openAndLoadResults(holder.get(), sar.c_str(), nullptr),
                  SONGANALYSIS_ERROR_NOERROR);
        ASSERT_EQ(songanalysis_getNumberOfBeats(holder.get()), 4u);
        ASSERT_EQ(songanalysis_setFixedBPM(holder.get(), 125.0f), SONGANALYSIS_ERROR_NOERROR);
        ASSERT_EQ(editSave(holder.get(), sar), SONGANALYSIS_ERROR_NOERROR);
        EXPECT_EQ(songanalysis_validate(sar.c_str(), nullptr, nullptr, nullptr), SONGANALYSIS_ERROR_NOERROR);
        const std::vector<Section> now = parse(orvtest::readFileBytes(sar));
        std::vector<std::string> expected = names(parse(c.file));
        // In the 8-byte case fixbpm is already the last section and keeps its place; in the other
        // case it is added at the end.
        if (expected.back() != "fixbpm") expected.push_back("fixbpm");
        EXPECT_EQ(names(now), expected);
        EXPECT_FLOAT_EQ(now.back().floatAt(), 125.0f);
        satest::Record again = resultHolder();
        ASSERT_EQ(songanalysis_openAndLoadResults(again.get(), sar.c_str(), nullptr),
                  SONGANALYSIS_ERROR_NOERROR);
        EXPECT_EQ(songanalysis_getNumberOfBeats(again.get()), 4u);
        EXPECT_FLOAT_EQ(songanalysis_getFixedBPM(again.get()), 125.0f);
    }
}

TEST(ResultEditHandMade, AMissingOrDamagedFileIsNotMadeUp) {
    orvtest::TempDir dir;
    satest::Record holder = resultHolder();
    const std::string sar = dir.file("x.sar");
    orvtest::writeFileBytes(sar, handMadeFile(storedRecord(), {sectionBytes("beats", msList({500, 1000}))}));
    ASSERT_EQ(songanalysis_openAndLoadResults(holder.get(), sar.c_str(), nullptr),
              SONGANALYSIS_ERROR_NOERROR);
    const std::string missing = dir.file("missing.sar");
    // Saving to a path that does not exist fails with FILEERROR and does not create the file.
    EXPECT_EQ(editSave(holder.get(), missing), SONGANALYSIS_ERROR_FILEERROR);
    EXPECT_FALSE(std::filesystem::exists(missing));

    // The file on disk was replaced by one whose foreign section runs past its end: the edit
    // refuses and leaves it as it is.
    Bytes damaged = handMadeFile(storedRecord(), {sectionBytes("comment", Bytes(10, 'c'), 5000)});
    orvtest::writeFileBytes(sar, damaged);
    // The added beat gives the save a grid change to write.
    songanalysis_addBeat(holder.get(), 700);
    EXPECT_EQ(editSave(holder.get(), sar), SONGANALYSIS_ERROR_FILEFORMAT);
    // After the refusal the file is still byte for byte what was written.
    EXPECT_EQ(orvtest::readFileBytes(sar), damaged);
}

} // namespace
} // namespace rftest
