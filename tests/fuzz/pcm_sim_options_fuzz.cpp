// Feeds any bytes to the option list of a simulated sound device's name, which comes from the
// environment or a command line. Whatever it holds, a list that is accepted keeps every value
// within its range and every file name whole.
#include "platform/pcm/sim_options.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

void checkPath(const std::string &path, std::string_view list) {
    check(path.find(',') == std::string::npos && path.find('\0') == std::string::npos);
    check(path.size() <= list.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view list(reinterpret_cast<const char *>(data), size);
    pcmsim::Options o;
    std::string why;
    if (!pcmsim::parse_options(list, &o, &why)) {
        check(!why.empty());
        return 0;
    }
    check(o.pace <= pcmsim::kMaxPace);
    check(o.rate == 0 || (o.rate >= pcmsim::kMinRate && o.rate <= pcmsim::kMaxRate));
    check(o.period <= pcmsim::kMaxPeriod && o.buffer <= pcmsim::kMaxBuffer);
    check(o.busy <= pcmsim::kMaxBusy && o.resume_eagain <= pcmsim::kMaxEagain);
    check(o.xrun_at == pcmsim::kNever || o.xrun_at <= pcmsim::kMaxPeriodIndex);
    check(o.suspend_at == pcmsim::kNever || o.suspend_at <= pcmsim::kMaxPeriodIndex);
    for (const std::string *path : {&o.out4, &o.main, &o.hp, &o.mic, &o.stats}) checkPath(*path, list);
    return 0;
}
