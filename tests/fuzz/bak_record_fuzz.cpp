// Reads any bytes as a record posted on "/bak_analysis": only a whole record is taken, and
// nothing of the sender's private slot comes with it.
#include "bak/bak_record.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    songanalysis_struct record{};
    const bool taken = bak_parse_record(std::span<const unsigned char>(data, size), &record);
    if (taken != (size == BAK_RECORD_SIZE)) std::abort();
    if (record.private_ != 0 || record.isOpened != 0) std::abort();
    return 0;
}
