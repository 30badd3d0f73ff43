// The device's companion files of a save, for checking an analysis by eye and by ear: a text
// file with the positions and values, and a 1000 Hz WAV file with a click at every beat (a
// louder one at every downbeat), so that one sample is one millisecond.
#include "songanalysis/resultfile/songanalysis_resultfile.h"

#include "codecs/encoder/encoder.h"
#include "orvsys/debugmsg.h"
#include "orvsys/orvconfig.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr s16 kBeatMark = 13107;
constexpr s16 kDownbeatMark = 26214;
constexpr u32 kMarkRate = 1000;
constexpr u32 kBlock = 4096;

std::vector<u32> gridInMs(const songanalysis_struct *sa, bool downbeats) {
    const u32 n = downbeats ? songanalysis_getNumberOfDownbeats(sa) : songanalysis_getNumberOfBeats(sa);
    std::vector<u32> ms(n);
    const u32 got = downbeats ? songanalysis_getDownbeats(sa, ms.data(), 0, n)
                              : songanalysis_getBeats(sa, ms.data(), 0, n);
    ms.resize(got);
    return ms;
}

std::string folderOf(const char *path) {
    const std::string p(path);
    const size_t slash = p.rfind('/');
    return slash == std::string::npos ? std::string(".") : p.substr(0, slash);
}

std::string baseNameOf(const char *path) {
    const std::string p(path);
    const size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// A companion that cannot be written (a name too long for the drive, a full drive) fails the
// save: the files of a save go in place together or not at all.
bool refuse(const std::string &path) {
    const int error = errno;
    debugmsg("\n sa_saveResults(): Error opening file %s", path.c_str());
    std::fprintf(stderr, "Companion file %s not written: %s\n", path.c_str(), std::strerror(error));
    return false;
}

bool writeText(const songanalysis_struct *sa, songanalysis_atomicFile *file, const std::string &path,
               const std::vector<u32> &beats, const std::vector<u32> &downbeats) {
    FILE *fp = file->get();
    if (fp == nullptr) return refuse(path);
    std::fprintf(fp, "isFinalized = %d\n", static_cast<int>(sa->isFinalized));
    std::fprintf(fp, "audioStart = %d\n", sa->audioStart);
    std::fprintf(fp, "audioEnd = %d\n", sa->audioEnd);
    std::fprintf(fp, "musicStart = %d\n", static_cast<int>(sa->musicStart));
    std::fprintf(fp, "durationInMs = %d\n", sa->durationInMs);
    if ((sa->songFeatures & SONGANALYSIS_FEATURE_BEATS) != 0) {
        std::fprintf(fp, "bpm = %6.2f\nbeat %d:\n", static_cast<double>(sa->beatsPerMinute),
                     static_cast<int>(beats.size()));
        for (const u32 ms : beats) std::fprintf(fp, "%8d\n", static_cast<int>(ms));
        std::fprintf(fp, "downbeat %d:\n", static_cast<int>(downbeats.size()));
        for (const u32 ms : downbeats) std::fprintf(fp, "%8d\n", static_cast<int>(ms));
    }
    if ((sa->songFeatures & SONGANALYSIS_FEATURE_GAIN) != 0) {
        std::fprintf(fp, "radioGain = %d\n", static_cast<int>(sa->gainStruct.radioGain));
        std::fprintf(fp, "audiophileGain = %d\n", static_cast<int>(sa->gainStruct.audiophileGain));
        std::fprintf(fp, "refGain = %d\n", static_cast<int>(sa->gainStruct.refGain));
        std::fprintf(fp, "peakValue = %d\n", static_cast<int>(sa->gainStruct.peakValue));
    }
    return std::fflush(fp) == 0 && std::ferror(fp) == 0 ? true : refuse(path);
}

// Marks the sorted positions that fall into the block [start, start + n).
void mark(std::array<s16, kBlock> &block, u32 start, u32 n, const std::vector<u32> &sorted, s16 value) {
    for (auto it = std::lower_bound(sorted.begin(), sorted.end(), start);
         it != sorted.end() && *it - start < n; ++it)
        block[*it - start] = value;
}

bool writeBeatMarks(const songanalysis_struct *sa, const songanalysis_atomicFile *file,
                    const std::string &path, std::vector<u32> beats, std::vector<u32> downbeats) {
    if (file->get() == nullptr) return refuse(path);
    struct EncoderFree {
        void operator()(encoder_struct *e) const { encoder_destroy(e); }
    };
    std::unique_ptr<encoder_struct, EncoderFree> e(encoder_new(ENCODER_SAMPLE_FORMAT_INT16, kBlock));
    // The encoder takes a path only: the temporary file's, which leads through the folder.
    if (!e || encoder_open(e.get(), file->tempPath().c_str(), kMarkRate, ENCODER_SAMPLE_FORMAT_INT16, 1) !=
                  ENCODER_ERROR_NOERROR)
        return refuse(path);
    // Sorted, so each block finds its own positions at once.
    std::sort(beats.begin(), beats.end());
    std::sort(downbeats.begin(), downbeats.end());
    std::array<s16, kBlock> block{};
    bool written = true;
    for (u32 start = 0; written && start < sa->maxLengthInMs; start += kBlock) {
        const u32 n = std::min(kBlock, sa->maxLengthInMs - start);
        block.fill(0);
        mark(block, start, n, beats, kBeatMark);
        mark(block, start, n, downbeats, kDownbeatMark);
        written = encoder_addSamples(e.get(), block.data(), n) == ENCODER_ERROR_NOERROR;
    }
    written = encoder_close(e.get()) == ENCODER_ERROR_NOERROR && written;
    return written ? true : refuse(path);
}

} // namespace

songanalysis_error songanalysis_writeCompanionFiles(songanalysis_struct *sa,
                                                    const songanalysis_filenames_struct *names,
                                                    songanalysis_fileSet *files) {
    if constexpr (!orv::kDeviceConfig) return SONGANALYSIS_ERROR_NOERROR;
    if (names->aud_path == nullptr || names->sar_path == nullptr) return SONGANALYSIS_ERROR_NOERROR;
    const std::string folder = folderOf(names->sar_path) + "/";
    const std::string song = baseNameOf(names->aud_path);
    const std::vector<u32> beats = gridInMs(sa, false);
    const std::vector<u32> downbeats = gridInMs(sa, true);
    std::array<char, 64> suffix{};
    std::snprintf(suffix.data(), suffix.size(), ".(bpm=%6.2f).txt", static_cast<double>(sa->beatsPerMinute));
    const std::string text = folder + song + suffix.data();
    if (!writeText(sa, files->add(text.c_str(), names->folder_fd), text, beats, downbeats))
        return SONGANALYSIS_ERROR_FILEERROR;
    const std::string marks = folder + song + ".beatmark.wav";
    if (!writeBeatMarks(sa, files->add(marks.c_str(), names->folder_fd), marks, beats, downbeats))
        return SONGANALYSIS_ERROR_FILEERROR;
    return SONGANALYSIS_ERROR_NOERROR;
}
