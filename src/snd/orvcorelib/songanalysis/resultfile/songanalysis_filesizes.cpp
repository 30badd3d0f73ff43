// The most bytes the seek-table and waveform files of a song can take.
#include "songanalysis/songanalysis.h"

#include "codecs/fileformat/seektable.h"

#include <algorithm>
#include <sys/stat.h>

namespace {

constexpr u64 kChecksumBytes = 4;
// Version word and header record.
constexpr u64 kWaveformHeadBytes = 12;
// The last frames of an analysis and their resampling give a few points past its length.
constexpr u64 kWaveformSlackMs = 60000;

} // namespace

u64 songanalysis_maxSeektableBytes(u64 songBytes) {
    const u64 frames = songBytes; // no frame of a song is empty
    const u64 trunks = (frames + kSeektableTrunkFrames - 1) / kSeektableTrunkFrames;
    return kSeektableHeaderBytes + trunks * kSeektableTrunkBytes + kChecksumBytes;
}

u64 songanalysis_maxWaveformBytes(u32 analysedMs) {
    const u64 ms = std::clamp(analysedMs, SONGANALYSIS_MIN_SONG_MS, SONGANALYSIS_MAX_SONG_MS);
    return kWaveformHeadBytes + (ms + kWaveformSlackMs) * sizeof(songanalysis_wfv_struct) + kChecksumBytes;
}

s64 songanalysis_fileBytes(const char *path) {
    struct stat st {};
    if (path == nullptr || lstat(path, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return st.st_size;
}

bool songanalysis_seektableFits(const char *sekFileName, u64 songBytes) {
    const s64 bytes = songanalysis_fileBytes(sekFileName);
    return bytes >= 0 && static_cast<u64>(bytes) <= songanalysis_maxSeektableBytes(songBytes);
}
