// Feeds any bytes to the file framebuffer's options, which come from the environment. A list
// that is accepted keeps every value within its range; one that is refused says why.
#include "platform/fb/fb_fake_options.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {
void check(bool ok) {
    if (!ok) std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    fb_fake_options o;
    std::string why;
    if (!fb_fake_parse(text.c_str(), &o, &why)) {
        check(!why.empty());
        return 0;
    }
    check(o.period_us >= 1 && o.period_us <= 10000000);
    check(o.fail_count <= o.fail.size());
    for (unsigned i = 0; i < o.fail_count; ++i) check(o.fail[i].call >= 0 && o.fail[i].call < FB_CALL_COUNT);
    check(o.bpp >= 1 && o.bpp <= 32);
    check(o.smem <= (256u << 20));
    check(o.width <= 4096 && o.height <= 4096 && (o.width == 0) == (o.height == 0));
    check(o.log.size() <= text.size() && o.log.find(',') == std::string::npos);
    return 0;
}
