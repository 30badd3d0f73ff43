/*
 * Recognises JPEG and PNG by their magic bytes and decodes them with a GdkPixbuf loader fixed to
 * that one format. cnt_picture_decode checks the byte bound, the format and, for JPEG, the scan
 * count before any loader exists. It then feeds the data in 64 KiB chunks. onSizePrepared,
 * connected to the loader's size-prepared signal, refuses an oversized picture or sets its scaled
 * size through a Request that lives on the decoder's stack. Every failure ends in one GError
 * handed to the caller.
 */
#include "db/cnt/cnt_picture.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

constexpr std::array<unsigned char, 3> kJpegMagic{0xFF, 0xD8, 0xFF};
constexpr std::array<unsigned char, 8> kPngMagic{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

template <std::size_t N>
bool startsWith(const unsigned char *data, std::size_t size, const std::array<unsigned char, N> &magic) {
    return data != nullptr && size >= N && std::memcmp(data, magic.data(), N) == 0;
}

// Filled by the decoder and read by onSizePrepared; refused tells the write loop to stop.
struct Request {
    int width;
    int height;
    bool keep_aspect;
    bool refused = false;
};

// Runs once the loader knows the picture's size and before it allocates anything for it.
void onSizePrepared(GdkPixbufLoader *loader, int width, int height, gpointer data) {
    auto *request = static_cast<Request *>(data);
    // The side checks run before the product, so 4096x2048 passes and 4096x4096 (16,777,216
    // pixels) is refused.
    if (width <= 0 || height <= 0 || width > CNT_MAX_PICTURE_SIDE || height > CNT_MAX_PICTURE_SIDE ||
        static_cast<long>(width) * height > CNT_MAX_PICTURE_PIXELS) {
        // A zero size makes the format loaders stop with an error instead of allocating.
        request->refused = true;
        gdk_pixbuf_loader_set_size(loader, 0, 0);
        return;
    }
    // Without a wanted size the loader keeps the picture's own.
    if (request->width <= 0 || request->height <= 0) return;
    int w = request->width, h = request->height;
    if (request->keep_aspect) {
        // The picture is fitted inside the box. For example, 1000x500 into 200x200 gives scale
        // min(0.2, 0.4) = 0.2, so the result is 200x100.
        const double scale = std::min(static_cast<double>(w) / width, static_cast<double>(h) / height);
        w = std::max(1, static_cast<int>(width * scale + 0.5));
        h = std::max(1, static_cast<int>(height * scale + 0.5));
    }
    gdk_pixbuf_loader_set_size(loader, w, h);
}

// JPEG markers that stand alone, without a length: restarts, TEM and start of image.
bool standalone(unsigned char marker) {
    return (marker >= 0xD0 && marker <= 0xD8) || marker == 0x01;
}

} // namespace

unsigned cnt_jpeg_scans(const unsigned char *data, std::size_t size, unsigned limit) {
    constexpr unsigned char kStartOfScan = 0xDA, kEndOfImage = 0xD9;
    unsigned scans = 0;
    // Starts after FF D8, which the magic check in cnt_picture_type has already matched.
    std::size_t at = 2;
    while (at < size) {
        // Whatever is no marker (entropy-coded bytes, an 0xFF 0x00 pair, stray bytes) is passed
        // over to the next 0xFF, as the decoder looks for its next marker.
        const void *next = std::memchr(data + at, 0xFF, size - at);
        if (next == nullptr) break;
        at = static_cast<std::size_t>(static_cast<const unsigned char *>(next) - data) + 1;
        while (at < size && data[at] == 0xFF) ++at; // fill bytes
        if (at >= size) break;
        const unsigned char marker = data[at++];
        if (marker == kEndOfImage) break;
        // 0x00 after 0xFF is a stuffed data byte, and standalone markers carry no length, so
        // scanning resumes right after them.
        if (marker == 0x00 || standalone(marker)) continue;
        // Counting stops one scan past limit, so a caller comparing the result with limit sees the
        // excess without walking the rest.
        if (marker == kStartOfScan && ++scans > limit) break;
        if (size - at < 2) break;
        // The length counts its own two bytes, so FF C4 00 1F skips 31 bytes from the length on. A
        // length below 2 still advances 2, which keeps the loop from standing still.
        const std::size_t length = (std::size_t{data[at]} << 8) | data[at + 1];
        at += std::max<std::size_t>(length, 2);
    }
    return scans;
}

CntPictureType cnt_picture_type(const unsigned char *data, std::size_t size) {
    if (startsWith(data, size, kJpegMagic)) return CntPictureType::jpeg;
    if (startsWith(data, size, kPngMagic)) return CntPictureType::png;
    return CntPictureType::none;
}

GdkPixbuf *cnt_picture_decode(const unsigned char *data, std::size_t size, int width, int height, bool keep_aspect,
                              GCancellable *cancellable, GError **error) {
    if (data == nullptr || size == 0 || size > CNT_MAX_PICTURE_BYTES) {
        g_set_error(error, G_IO_ERROR, G_IO_ERROR_INVALID_DATA, "no picture of at most %zu bytes",
                    CNT_MAX_PICTURE_BYTES);
        return nullptr;
    }
    const CntPictureType type = cnt_picture_type(data, size);
    if (type == CntPictureType::none) {
        g_set_error(error, G_IO_ERROR, G_IO_ERROR_INVALID_DATA, "no JPEG or PNG picture");
        return nullptr;
    }
    // The same bound is passed as the limit, so at most CNT_MAX_JPEG_SCANS + 1 scans are counted.
    if (type == CntPictureType::jpeg && cnt_jpeg_scans(data, size, CNT_MAX_JPEG_SCANS) > CNT_MAX_JPEG_SCANS) {
        g_set_error(error, G_IO_ERROR, G_IO_ERROR_INVALID_DATA, "JPEG picture of more than %u scans",
                    CNT_MAX_JPEG_SCANS);
        return nullptr;
    }
    GdkPixbufLoader *loader = gdk_pixbuf_loader_new_with_type(type == CntPictureType::jpeg ? "jpeg" : "png", error);
    if (loader == nullptr) return nullptr;
    Request request{width, height, keep_aspect};
    g_signal_connect(loader, "size-prepared", G_CALLBACK(onSizePrepared), &request);
    constexpr std::size_t kChunk = 65536;
    GError *failure = nullptr;
    bool ok = true;
    for (std::size_t at = 0; at < size && ok; at += kChunk) {
        if (g_cancellable_set_error_if_cancelled(cancellable, &failure)) {
            ok = false;
            break;
        }
        // refused is checked after each chunk, so no further data is written once the declared
        // size is rejected.
        ok = gdk_pixbuf_loader_write(loader, data + at, std::min(kChunk, size - at), &failure) && !request.refused;
    }
    // Close even after a failure: the loader warns when it is dropped unclosed.
    const bool closed = gdk_pixbuf_loader_close(loader, ok ? &failure : nullptr);
    GdkPixbuf *pixbuf = nullptr;
    // The loader owns its pixbuf, so it is referenced before the loader is released.
    if (ok && closed && !request.refused) {
        pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
        if (pixbuf != nullptr) g_object_ref(pixbuf);
    }
    g_object_unref(loader);
    if (pixbuf == nullptr) {
        // A refusal replaces whatever error the loader reported with the size message, since the
        // loader only saw a zero size.
        if (request.refused) {
            g_clear_error(&failure);
            g_set_error(&failure, G_IO_ERROR, G_IO_ERROR_INVALID_DATA,
                        "picture larger than %dx%d or %ld pixels", CNT_MAX_PICTURE_SIDE, CNT_MAX_PICTURE_SIDE,
                        CNT_MAX_PICTURE_PIXELS);
        } else if (failure == nullptr) {
            // The loader reported success yet gave no pixbuf.
            g_set_error(&failure, G_IO_ERROR, G_IO_ERROR_INVALID_DATA, "no picture");
        }
        g_propagate_error(error, failure);
        return nullptr;
    }
    g_clear_error(&failure);
    return pixbuf;
}
