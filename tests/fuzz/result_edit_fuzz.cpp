// The beat edit of an existing result file (trackscan's edit request): the input's head gives
// the beats to add and remove and the save's waveform settings, its rest is the result file.
// An edit that is saved leaves a file that validates and loads with counts within its room.
#include "codec_fuzz_support.h"

#include "songanalysis/songanalysis.h"

#include <cstring>

namespace {

constexpr size_t kListBytes = 16 * sizeof(s32);
constexpr size_t kHeadBytes = 2 * kListBytes + 5 * sizeof(u32);

u32 word(const uint8_t *p) {
    u32 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < kHeadBytes) return 0;
    songanalysis_options_struct options = songanalysis_defaultOptions();
    std::memcpy(options.beatsToAdd, data, kListBytes);
    std::memcpy(options.beatsToRemove, data + kListBytes, kListBytes);
    const uint8_t *settings = data + 2 * kListBytes;
    options.wfvResolutionMs = word(settings);
    options.wfvScale = word(settings + 4);
    options.wfpScale = word(settings + 8);
    options.wfpSize = word(settings + 12);
    options.printInfo = static_cast<s32>(word(settings + 16) & 1);
    const std::string sar = codecfuzz::scratchFile("edit.sar", data + kHeadBytes, size - kHeadBytes);
    const songanalysis_filenames_struct names{nullptr, sar.c_str(), nullptr, nullptr};
    if (songanalysis_editResultFile(&names, &options) != SONGANALYSIS_ERROR_NOERROR) return 0;
    codecfuzz::check(songanalysis_validate(sar.c_str(), nullptr, nullptr, nullptr) ==
                     SONGANALYSIS_ERROR_NOERROR);
    songanalysis_struct *sa = songanalysis_new(SONGANALYSIS_QUALITY_MID, SONGANALYSIS_MODE_ONLINE,
                                               SONGANALYSIS_FEATURE_BEATS, 0, 0);
    codecfuzz::check(sa != nullptr);
    codecfuzz::check(songanalysis_openAndLoadResults(sa, sar.c_str(), nullptr) == SONGANALYSIS_ERROR_NOERROR);
    codecfuzz::check(songanalysis_getNumberOfBeats(sa) <= SONGANALYSIS_MAX_BEATS &&
                     songanalysis_getNumberOfDownbeats(sa) <= SONGANALYSIS_MAX_DOWNBEATS);
    songanalysis_close(sa);
    songanalysis_destroy(sa);
    return 0;
}
