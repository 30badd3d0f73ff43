// Loading a result file into a record: the stored record opens it, the grids are read back
// into frames of the stored rate and frame size (so a file of either configuration loads in
// either), and the waveform file, when named, stays open for slices. Every size and value read
// from the file is checked before it is used.
#include "songanalysis/record/songanalysis_handle.h"
#include "songanalysis/resultfile/songanalysis_resultfile.h"
#include "songanalysis/waveform/songanalysis_waveform.h"

#include "orvsys/lebytes.h"
#include "orvsys/ufopen.h"
#include "orvsys/uniquefile.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

namespace {

// A file version outside kVersionLow to kVersionHigh does not stop the load: readVersion prints
// the program's and the file's version and goes on.
constexpr u32 kVersionLow = 0x03010000;
constexpr u32 kVersionHigh = 0x0301FFFF;
// A stored tempo beyond this is no tempo of a song but damage.
constexpr float kMaxStoredBPM = 100000.0f;

// True only when all `size` bytes were read; a read cut short by the end of the file or by an
// error gives false.
bool readExactly(FILE *fp, void *data, size_t size) {
    return std::fread(data, 1, size, fp) == size;
}

// The first section must be "version" holding exactly 4 bytes. Any other name or size, or a short
// read, makes the file FILEFORMAT; only the value's range is merely warned about.
songanalysis_error readVersion(FILE *fp) {
    const songanalysis_section_head head = songanalysis_readSectionHead(fp);
    std::array<u8, 4> raw{};
    if (!songanalysis_sectionIs(head, "version") || head.size != raw.size() ||
        !readExactly(fp, raw.data(), 4))
        return SONGANALYSIS_ERROR_FILEFORMAT;
    const u32 version = orv::getLE32(raw.data());
    if (version < kVersionLow || version > kVersionHigh)
        std::printf("WARNING: SA-APP=%08x SA-FILE=%08x\n", SONGANALYSIS_VERSION, version);
    return SONGANALYSIS_ERROR_NOERROR;
}

// The stored record must describe a song the grids can be converted for.
bool plausible(const songanalysis_struct &stored) {
    // A sample rate or frame size of 0 fails, as does a tempo that is NaN, infinite, negative or
    // above kMaxStoredBPM. A tempo of exactly 0 passes.
    return stored.genre >= SONGANALYSIS_GENRE_DEFAULT && stored.genre <= SONGANALYSIS_GENRE_HIPHOP &&
           stored.inputSampleRate != 0 && stored.frameSize != 0 && std::isfinite(stored.beatsPerMinute) &&
           stored.beatsPerMinute >= 0.0f && stored.beatsPerMinute <= kMaxStoredBPM;
}

// The second section must be "rawdata" with exactly the record's size. Its bytes are copied raw
// into `stored`, then checked by plausible().
songanalysis_error readStoredRecord(FILE *fp, songanalysis_struct *stored) {
    const songanalysis_section_head head = songanalysis_readSectionHead(fp);
    if (!songanalysis_sectionIs(head, "rawdata") || head.size != sizeof *stored ||
        !readExactly(fp, stored, sizeof *stored))
        return SONGANALYSIS_ERROR_FILEFORMAT;
    return plausible(*stored) ? SONGANALYSIS_ERROR_NOERROR : SONGANALYSIS_ERROR_FILEFORMAT;
}

// Runs after songanalysis_openForResults, so these stored results, frameSize among them, win over
// any value the open gave the same fields.
void copyStoredValues(songanalysis_struct *sa, const songanalysis_struct &stored) {
    sa->gainStruct = stored.gainStruct;
    sa->beatsPerMinute = stored.beatsPerMinute;
    sa->isFinalized = stored.isFinalized;
    sa->beatsScore = stored.beatsScore;
    sa->downbeatsScore = stored.downbeatsScore;
    sa->audioStart = stored.audioStart;
    sa->audioEnd = stored.audioEnd;
    sa->musicStart = stored.musicStart;
    sa->bitRate = stored.bitRate;
    sa->durationInMs = stored.durationInMs;
    sa->frameSize = stored.frameSize;
}

// Reads a grid section of `size` bytes: its first `grid.capacity` positions become frames, the
// rest is passed over. A record without the grid passes over all of it.
bool readGrid(FILE *fp, const songanalysis_struct *sa, u32 size, songanalysis_grid grid) {
    // Example: size 4102 holds 1025 positions (the 2 odd bytes count for none). With capacity
    // 1000, 1000 are kept, read 1024 at a time, and the other 102 bytes are skipped. With no
    // frames kept is 0, and a non-null count is still set to 0.
    const u32 stored = size / 4;
    const u32 kept = grid.frames != nullptr ? std::min(stored, grid.capacity) : 0;
    std::array<u8, 4096> buffer{};
    for (u32 done = 0; done < kept;) {
        const u32 n = std::min<u32>(kept - done, buffer.size() / 4);
        if (!readExactly(fp, buffer.data(), size_t{n} * 4)) return false;
        for (u32 i = 0; i < n; ++i)
            grid.frames[done + i] = songanalysis_msToFrame(sa, orv::getLE32(buffer.data() + size_t{i} * 4));
        done += n;
    }
    if (grid.count != nullptr) *grid.count = kept;
    return readSectionData(fp, size - kept * 4, 1, nullptr) == size - kept * 4;
}

// A section shorter than 4 bytes is skipped whole. Bytes past the first 4 are skipped too. The
// tempo is applied only when the stored tempo, already copied in, is above 0.
bool readFixedTempo(FILE *fp, songanalysis_struct *sa, u32 size) {
    if (size < 4) return readSectionData(fp, size, 1, nullptr) == size;
    std::array<u8, 4> raw{};
    if (!readExactly(fp, raw.data(), raw.size())) return false;
    if (sa->beatsPerMinute > 0.0f)
        songanalysis_setFixedBPM(sa, std::bit_cast<float>(orv::getLE32(raw.data())));
    return readSectionData(fp, size - 4, 1, nullptr) == size - 4;
}

// Walks sections until a head of size 0. Unknown sections are passed over, so newer files with
// extra sections still load.
songanalysis_error readSections(FILE *fp, songanalysis_struct *sa) {
    songanalysis_handle *h = songanalysis_getHandle(sa);
    for (;;) {
        const songanalysis_section_head head = songanalysis_readSectionHead(fp);
        if (head.size == 0) break;
        bool ok;
        if (songanalysis_sectionIs(head, "beats")) {
            ok = readGrid(fp, sa, head.size, songanalysis_beatGrid(h));
        } else if (songanalysis_sectionIs(head, "dbeat")) {
            ok = readGrid(fp, sa, head.size, songanalysis_downbeatGrid(h));
        } else if (std::memcmp(head.name, "fixbpm", 6) == 0) {
            ok = readFixedTempo(fp, sa, head.size);
        } else {
            ok = readSectionData(fp, head.size, 1, nullptr) == head.size;
        }
        // A section cut short by the end of the file: the file is damaged.
        if (!ok) return SONGANALYSIS_ERROR_FILEERROR;
    }
    // A clean end needs the end of the file. A size-0 head read before it gives FILEERROR on a
    // stream error, else ERROR.
    if (std::feof(fp) != 0) return SONGANALYSIS_ERROR_NOERROR;
    return std::ferror(fp) != 0 ? SONGANALYSIS_ERROR_FILEERROR : SONGANALYSIS_ERROR_ERROR;
}

songanalysis_error loadOpened(FILE *fp, songanalysis_struct *sa, const songanalysis_struct &stored,
                              const char *wfvFileName) {
    // The waveform file is opened before any stored value is copied. On failure the caller closes
    // the record.
    if (wfvFileName != nullptr) {
        if (songanalysis_openWaveformFile(sa, wfvFileName) != SONGANALYSIS_ERROR_NOERROR)
            return SONGANALYSIS_ERROR_FILEERROR;
        sa->songFeatures |= SONGANALYSIS_FEATURE_WAVEFORM;
    }
    copyStoredValues(sa, stored);
    return readSections(fp, sa);
}

} // namespace

songanalysis_error songanalysis_openAndLoadResults(songanalysis_struct *sa, const char *sarFileName,
                                                   const char *wfvFileName) {
    // Checked in this order: a record without a handle, one already open, then a missing path.
    if (songanalysis_getHandle(sa) == nullptr) return SONGANALYSIS_ERROR_ERROR;
    if (sa->isOpened != 0) return SONGANALYSIS_ERROR_ALREADYOPENED;
    if (sarFileName == nullptr) return SONGANALYSIS_ERROR_FILEERROR;
    orv::UniqueFile f(ufopen(sarFileName, "rb"));
    if (!f) return SONGANALYSIS_ERROR_FILEERROR;
    // The file's size is checked before any section is read; a failing size is FILEFORMAT.
    if (!songanalysis_resultFileSized(f.get())) return SONGANALYSIS_ERROR_FILEFORMAT;
    sa->dirty = 0;
    if (const songanalysis_error e = readVersion(f.get()); e != SONGANALYSIS_ERROR_NOERROR) return e;
    songanalysis_struct stored{};
    if (const songanalysis_error e = readStoredRecord(f.get(), &stored); e != SONGANALYSIS_ERROR_NOERROR)
        return e;

    // The open gets the tempo cut toward zero, e.g. 128.7 becomes 128. copyStoredValues later puts
    // back the exact 128.7.
    const float initialBPM = std::trunc(stored.beatsPerMinute);
    // The waveform feature is taken off here. loadOpened sets it again only when wfvFileName was
    // given and opened.
    const songanalysis_error opened = songanalysis_openForResults(
        sa, stored.songFeatures & ~SONGANALYSIS_FEATURE_WAVEFORM, stored.inputSampleRate,
        stored.maxLengthInMs, stored.numChannels, initialBPM, stored.genre, nullptr);
    if (opened != SONGANALYSIS_ERROR_NOERROR) return opened;
    const songanalysis_error loaded = loadOpened(f.get(), sa, stored, wfvFileName);
    // Every failure after a successful open closes the record again, so the caller is never left
    // with a half-loaded open record.
    if (loaded != SONGANALYSIS_ERROR_NOERROR) songanalysis_close(sa);
    return loaded;
}

songanalysis_error songanalysis_closeWithSave(songanalysis_struct *sa, const char *sarFileName) {
    if (sa == nullptr || sa->isOpened == 0) return SONGANALYSIS_ERROR_NOTOPENED;
    songanalysis_error result = SONGANALYSIS_ERROR_NOERROR;
    // The names hold only sar_path, so wfv_path is null and songanalysis_saveResultsAside takes
    // the in-place edit, not a full save.
    if (sa->dirty != 0 && sarFileName != nullptr) {
        songanalysis_filenames_struct names{};
        names.sar_path = sarFileName;
        result = songanalysis_saveResults(sa, &names, 0, 0, 0, 0, nullptr, 0);
    }
    // The record is closed and dirty cleared even when the save failed; only the returned error
    // tells of it.
    sa->dirty = 0;
    songanalysis_close(sa);
    return result;
}
