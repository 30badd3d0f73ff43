// The validation of a saved analysis against the files it names: the input holds a result file,
// a seek-table file, a waveform file and an audio file, each led by its length (u32,
// little-endian; a length past the input takes what is left). The result file's checksums of
// the other three are compared with the files as they lie, the seek-table file's own seal is
// checked, and the result and waveform files are loaded, all without a read outside a file or
// a buffer.
#include "codec_fuzz_support.h"

#include "songanalysis/songanalysis.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// The next file of the input: its length word, then that many bytes (or what is left).
struct Chunk {
    const uint8_t *data;
    size_t size;
};

Chunk nextChunk(const uint8_t *&p, size_t &left) {
    u32 length = 0;
    const size_t head = std::min<size_t>(left, sizeof length);
    if (head > 0) std::memcpy(&length, p, head);
    p += head;
    left -= head;
    const Chunk chunk{p, std::min<size_t>(length, left)};
    p += chunk.size;
    left -= chunk.size;
    return chunk;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const char *names[] = {"song.sar", "song.sek", "song.wfv", "song.mp3"};
    std::array<std::string, 4> paths;
    const uint8_t *p = data;
    size_t left = size;
    for (size_t i = 0; i < paths.size(); ++i) {
        const Chunk chunk = nextChunk(p, left);
        paths[i] = codecfuzz::scratchFile(names[i], chunk.data, chunk.size);
    }
    const char *sar = paths[0].c_str();
    const char *sek = paths[1].c_str();
    const char *wfv = paths[2].c_str();
    const char *aud = paths[3].c_str();
    const songanalysis_error all = songanalysis_validate(sar, sek, wfv, aud);
    // A set that validates as a whole validates file by file.
    const songanalysis_error eachFile[] = {songanalysis_validate(sar, sek, nullptr, nullptr),
                                           songanalysis_validate(sar, nullptr, wfv, nullptr),
                                           songanalysis_validate(sar, nullptr, nullptr, aud)};
    if (all == SONGANALYSIS_ERROR_NOERROR)
        for (songanalysis_error e : eachFile) codecfuzz::check(e == SONGANALYSIS_ERROR_NOERROR);
    songanalysis_validate(nullptr, sek, nullptr, nullptr);
    songanalysis_struct *sa =
        songanalysis_new(SONGANALYSIS_QUALITY_MID, SONGANALYSIS_MODE_ONLINE, SONGANALYSIS_FEATURE_ALL, 0, 0);
    codecfuzz::check(sa != nullptr);
    if (songanalysis_openAndLoadResults(sa, sar, wfv) == SONGANALYSIS_ERROR_NOERROR) {
        songanalysis_wfv_struct points[64];
        u32 read = 64;
        songanalysis_readWaveform(sa, points, 0, &read);
        codecfuzz::check(read <= 64);
        songanalysis_close(sa);
    }
    songanalysis_destroy(sa);
    return 0;
}
