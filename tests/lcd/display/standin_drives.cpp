// The test build of deckhost for the display checks: the library's stand-in reports the drives
// named by DECKHOST_STANDIN_DRIVES ("id:name" pairs separated by commas) as attached.
#include "neighbours/neighbours.h"

#include <cstdlib>
#include <string>

namespace {

[[maybe_unused]] const bool drivesSet = [] {
    const char *env = std::getenv("DECKHOST_STANDIN_DRIVES");
    std::string rest = env ? env : "";
    std::vector<std::pair<u32, std::string>> drives;
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        const std::string item = rest.substr(0, comma);
        rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
        const std::size_t colon = item.find(':');
        if (colon == std::string::npos || colon == 0) continue;
        drives.emplace_back(static_cast<u32>(std::strtoul(item.c_str(), nullptr, 10)), item.substr(colon + 1));
    }
    fake_library_set_drives(std::move(drives));
    return true;
}();

} // namespace
