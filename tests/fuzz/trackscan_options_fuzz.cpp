// trackscan's command line from untrusted bytes: NUL-separated arguments after a song id. The
// parse must stay inside the options record, the option text inside its buffer, and a song id
// accepted as usable must name a file directly inside its sub-folder of the analysis folder.
#include "args_fuzz_support.h"
#include "trackscan_options.h"
#include "trackscan_paths.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kMaxArgs = 64;

void checkPaths(const char *songId) {
    if (!trackscan_songIdUsable(songId)) return;
    songanalysis_filenames_struct names{};
    const trackscan_paths paths("/root", 4, songId, "/song.mp3", &names);
    const std::string folder = std::string("/root/Quilo4_Database/analysis/") + std::string(songId, 2);
    if (paths.folder() != folder) std::abort();
    if (std::strncmp(names.sar_path, folder.c_str(), folder.size()) != 0) std::abort();
    if (std::strchr(names.sar_path + folder.size() + 1, '/') != nullptr) std::abort();
    if (std::string(songId, 2) == "..") std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    argsfuzz::quiet();
    std::vector<std::string> texts = argsfuzz::split(data, size, kMaxArgs);
    checkPaths(texts[0].c_str());

    std::vector<char *> args;
    for (std::string &t : texts) args.push_back(t.data());
    verbose_flag = 0;
    songanalysis_options_struct o = trackscan_initOptions();
    const trackscan_parsed parsed = trackscan_parseOptions(args, &o);
    trackscan_applyMode(parsed, &o);
    trackscan_applyWaveformDefaults(&o);
    if (o.wfvResolutionMs < 1 || o.wfvResolutionMs > 1000 || o.wfvScale < 1 || o.wfvScale > 127) std::abort();
    if (o.wfpSize < 1 || o.wfpSize > 1000 || o.wfpScale < 1 || o.wfpScale > 127) std::abort();
    if (o.bpmMode < 0 || o.bpmMode > 1 || o.gridMode < 0 || o.gridMode > 2) std::abort();

    char command[TRACKSCAN_COMMAND_SIZE];
    trackscan_collectCommand(std::span<char *const>(args).subspan(1), command);
    if (std::strlen(command) >= sizeof command) std::abort();

    // A line with no refusal holds a product the analysis folder knows.
    if (parsed.usageErrors == 0 && o.product != 4 && o.product != 8) std::abort();

    constexpr trackscan_range kAny{-2147483647 - 1, 2147483647}; // the whole int range
    for (const std::string &t : texts) {
        int v = 0;
        if (!arg2opt_i("x", t.c_str(), kAny, &v)) continue;
        // A value read must be the text itself: a sign and digits, at most leading zeros more.
        const bool negative = !t.empty() && t[0] == '-';
        const std::size_t first = t.find_first_not_of('0', negative ? 1 : 0);
        const std::string digits = first == std::string::npos ? "0" : t.substr(first);
        if (std::to_string(v) != (negative && digits != "0" ? "-" : "") + digits) std::abort();
    }
    return 0;
}
