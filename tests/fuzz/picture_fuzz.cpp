// Decodes any bytes as a cover picture: a result is never larger than the box asked for or
// than 4096 pixels a side, and nothing leaks.
#include "db/cnt/cnt_picture.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    // Byte 0 picks the box (1..16 a side) and whether the aspect ratio is kept.
    const int side = 1 + (data[0] & 15);
    const bool keep = (data[0] & 16) != 0;
    GError *error = nullptr;
    GdkPixbuf *picture = cnt_picture_decode(data + 1, size - 1, side, side, keep, nullptr, &error);
    if (picture != nullptr) {
        if (gdk_pixbuf_get_width(picture) > side || gdk_pixbuf_get_height(picture) > side) std::abort();
        g_object_unref(picture);
    } else if (error == nullptr) {
        std::abort();
    }
    g_clear_error(&error);
    return 0;
}
