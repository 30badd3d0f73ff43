// Saving a record: the full save after an analysis writes the result file, the waveform file
// and the seals of the seek-table and waveform files; a save without a waveform path is the
// edit of an existing result file after the grid was changed.
#include "songanalysis/resultfile/chksum.h"
#include "songanalysis/record/songanalysis_handle.h"
#include "songanalysis/resultfile/songanalysis_resultfile.h"
#include "songanalysis/waveform/songanalysis_waveform.h"

#include "orvsys/debugmsg.h"
#include "orvsys/ufopen.h"
#include "orvsys/uniquefile.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace {

// "fname": the audio path with forward slashes, from its first '/'.
std::string storedAudioName(const char *audioPath) {
    if (audioPath == nullptr) return {};
    std::string name(audioPath);
    std::replace(name.begin(), name.end(), '\\', '/');
    const size_t slash = name.find('/');
    return slash == std::string::npos ? name : name.substr(slash);
}

u32 crcOfWholeFile(const char *path) {
    if (path == nullptr) return 0xFFFFFFFFu;
    orv::UniqueFile f(ufopen(path, "rb"));
    return f ? calcCRC32(f.get(), 0, 0) : 0xFFFFFFFFu;
}

// A record loaded from its files holds no points to resample: its waveform file stays as it
// is and its profile is the one the result file already had.
std::vector<songanalysis_wfv_struct> storedProfile(const char *sarFileName, u32 wfpSize) {
    std::vector<songanalysis_wfv_struct> profile(SONGANALYSIS_MAX_PROFILE_POINTS);
    u32 count = 0;
    if (songanalysis_readWaveformProfile(profile.data(), &count, sarFileName,
                                         SONGANALYSIS_MAX_PROFILE_POINTS) != SONGANALYSIS_ERROR_NOERROR ||
        count == 0) {
        profile.assign(std::min(wfpSize, SONGANALYSIS_MAX_PROFILE_POINTS), songanalysis_wfv_struct{});
        return profile;
    }
    profile.resize(std::min(count, SONGANALYSIS_MAX_PROFILE_POINTS));
    return profile;
}

struct WaveformSettings {
    u32 resolutionMs, scale, profileScale, profileSize;
};

// The waveform file of a save and the profile that goes into the result file.
struct WaveformSave {
    u32 seal = 0xFFFFFFFFu;
    std::vector<songanalysis_wfv_struct> profile;
};

// The waveform file written aside into `files` from the analysis points, sealed, and their
// profile; a record loaded from its files keeps its waveform file, sealed where it is.
songanalysis_error saveWaveform(songanalysis_struct *sa, const songanalysis_filenames_struct *names,
                                const WaveformSettings &w, songanalysis_fileSet *files, WaveformSave *out) {
    const songanalysis_handle *h = songanalysis_getHandle(sa);
    if (h == nullptr || h->wfvSamples == nullptr) {
        out->profile = storedProfile(names->sar_path, w.profileSize);
        out->seal = songanalysis_sealCompanion(names->wfv_path, names->folder_fd);
        return SONGANALYSIS_ERROR_NOERROR;
    }
    FILE *f = files->add(names->wfv_path, names->folder_fd)->get();
    if (f == nullptr) return SONGANALYSIS_ERROR_FILEERROR;
    const std::span<const songanalysis_wfv_struct> points(h->wfvSamples, static_cast<size_t>(h->wfvCnt));
    const songanalysis_error written =
        songanalysis_writeWaveform(points, f, w.resolutionMs, w.scale, w.profileSize);
    if (written != SONGANALYSIS_ERROR_NOERROR) return written;
    out->seal = writeCRC32(f);
    if (out->seal == 0xFFFFFFFFu || std::ferror(f) != 0) return SONGANALYSIS_ERROR_FILEERROR;
    out->profile.resize(w.profileSize);
    songanalysis_makeProfile(points, w.profileSize, w.profileScale, out->profile);
    return SONGANALYSIS_ERROR_NOERROR;
}

// The seal of the seek-table file: appended to the one written aside in `files` (by the
// analysis before the save), else to the one in place.
u32 sealSeekTable(const songanalysis_filenames_struct *names, const songanalysis_fileSet &files) {
    const songanalysis_atomicFile *pending = files.find(names->sek_path);
    if (pending == nullptr) return songanalysis_sealCompanion(names->sek_path, names->folder_fd);
    FILE *f = pending->get();
    if (f == nullptr) return 0xFFFFFFFFu;
    const u32 seal = writeCRC32(f);
    return std::ferror(f) != 0 ? 0xFFFFFFFFu : seal;
}

// The companions are sealed before the result file records their seals; the set puts them in
// place before it, so a result file never names a companion that is not there whole.
songanalysis_error fullSave(songanalysis_struct *sa, const songanalysis_filenames_struct *names,
                            const WaveformSettings &w, const char *comment, u32 commentSize,
                            songanalysis_fileSet *files) {
    const bool waveform = (sa->songFeatures & SONGANALYSIS_FEATURE_WAVEFORM) != 0;
    std::vector<songanalysis_section> sections;
    songanalysis_error result = songanalysis_headSections(sa, &sections);

    FILE *out = files->add(names->sar_path, names->folder_fd, true)->get();
    if (out == nullptr) {
        debugmsg("\n sa_saveResults(): Error opening file %s", names->sar_path);
        return SONGANALYSIS_ERROR_FILEERROR;
    }
    WaveformSave wfv;
    if (waveform) {
        if (const songanalysis_error e = saveWaveform(sa, names, w, files, &wfv);
            e != SONGANALYSIS_ERROR_NOERROR) {
            debugmsg("\n sa_saveResults(): Error writing file %s", names->wfv_path);
            return e;
        }
        sections.push_back(songanalysis_bytesSection("wfprof", wfv.profile.data(),
                                                     wfv.profile.size() * sizeof(songanalysis_wfv_struct)));
    } else {
        wfv.seal = songanalysis_sealCompanion(names->wfv_path, names->folder_fd);
    }
    const u32 sekSeal = sealSeekTable(names, *files);
    if (names->sek_path != nullptr && sekSeal == 0xFFFFFFFFu) return SONGANALYSIS_ERROR_FILEERROR;
    const std::string fname = storedAudioName(names->aud_path);
    sections.push_back(songanalysis_bytesSection("fname", fname.data(), fname.size()));
    sections.push_back(songanalysis_bytesSection("comment", comment, comment != nullptr ? commentSize : 0));
    sections.push_back(songanalysis_u32Section("songcs", crcOfWholeFile(names->aud_path)));
    sections.push_back(songanalysis_u32Section("sekcs", sekSeal));
    sections.push_back(songanalysis_u32Section("wfvcs", wfv.seal));
    sections.push_back(songanalysis_fixbpmSection(sa));

    if (!songanalysis_writeSections(out, sections)) return SONGANALYSIS_ERROR_FILEERROR;
    writeCRC32(out);
    if (std::ferror(out) != 0) return SONGANALYSIS_ERROR_FILEERROR;
    return result;
}

} // namespace

songanalysis_error songanalysis_saveResultsAside(songanalysis_struct *sa,
                                                 const songanalysis_filenames_struct *resultFileNames,
                                                 u32 wfvResolutionMs, u32 wfvScale, u32 wfpScale, u32 wfpSize,
                                                 const char *comment, u32 commentSize,
                                                 songanalysis_fileSet *files) {
    if (sa == nullptr) return SONGANALYSIS_ERROR_NOTOPENED;
    if (resultFileNames == nullptr) return SONGANALYSIS_ERROR_FILEERROR;
    if (resultFileNames->sar_path == nullptr) return SONGANALYSIS_ERROR_FILEERROR;
    songanalysis_error result;
    if (resultFileNames->wfv_path == nullptr) {
        result = songanalysis_editResultsInPlace(sa, resultFileNames->sar_path, resultFileNames->folder_fd);
    } else {
        const WaveformSettings w{wfvResolutionMs, wfvScale, wfpScale, wfpSize};
        result = fullSave(sa, resultFileNames, w, comment, commentSize, files);
    }
    if (result != SONGANALYSIS_ERROR_NOERROR && result != SONGANALYSIS_ERROR_OUTOFMEMORY) return result;
    sa->dirty = 0;
    const songanalysis_error companions = songanalysis_writeCompanionFiles(sa, resultFileNames, files);
    return companions != SONGANALYSIS_ERROR_NOERROR ? companions : result;
}

songanalysis_error songanalysis_saveResults(songanalysis_struct *sa,
                                            const songanalysis_filenames_struct *resultFileNames,
                                            u32 wfvResolutionMs, u32 wfvScale, u32 wfpScale, u32 wfpSize,
                                            const char *comment, u32 commentSize) {
    const s8 dirty = sa != nullptr ? sa->dirty : 0;
    songanalysis_fileSet files;
    songanalysis_error result = songanalysis_saveResultsAside(
        sa, resultFileNames, wfvResolutionMs, wfvScale, wfpScale, wfpSize, comment, commentSize, &files);
    if ((result == SONGANALYSIS_ERROR_NOERROR || result == SONGANALYSIS_ERROR_OUTOFMEMORY) &&
        !files.commit()) {
        debugmsg("\n sa_saveResults(): Error putting the files of %s in place", resultFileNames->sar_path);
        // A full save left nothing on the drive; an edit in place is there already.
        if (resultFileNames->wfv_path != nullptr) sa->dirty = dirty;
        result = SONGANALYSIS_ERROR_FILEERROR;
    }
    return result;
}
