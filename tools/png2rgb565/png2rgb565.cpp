// png2rgb565: a PNG picture as raw framebuffer pixels.
//
//   png2rgb565 [--size WxH] IN.png OUT.rgb565
//
// Writes width x height pixels of 16 bits (RGB565, little-endian), row after row, as the
// unit's framebuffer holds them. With --size the picture must have exactly that size. Exit
// status 0, or 1 with a message and no output file.
#include "png_io.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

int fail(const std::string &why) {
    std::fprintf(stderr, "png2rgb565: %s\n", why.c_str());
    return 1;
}

bool parseSize(const char *text, long *w, long *h) {
    char tail = 0;
    return std::sscanf(text, "%ldx%ld%c", w, h, &tail) == 2 && *w > 0 && *h > 0;
}

} // namespace

int main(int argc, char **argv) {
    long wantW = 0, wantH = 0;
    int arg = 1;
    if (arg + 1 < argc && std::strcmp(argv[arg], "--size") == 0) {
        if (!parseSize(argv[arg + 1], &wantW, &wantH)) return fail(std::string("bad size ") + argv[arg + 1]);
        arg += 2;
    }
    if (argc - arg != 2) return fail("usage: png2rgb565 [--size WxH] IN.png OUT.rgb565");
    const std::string in = argv[arg], out = argv[arg + 1];
    png_image_rgb img;
    std::string error;
    if (!png_read_rgb(in, &img, &error)) return fail(error);
    if (wantW && (img.width != wantW || img.height != wantH))
        return fail(in + " is " + std::to_string(img.width) + "x" + std::to_string(img.height) + ", not " +
                    std::to_string(wantW) + "x" + std::to_string(wantH));
    const std::vector<u16> pixels = png_to_rgb565(img);
    std::vector<unsigned char> bytes;
    bytes.reserve(pixels.size() * 2);
    for (u16 p : pixels) {
        bytes.push_back(static_cast<unsigned char>(p & 0xFF));
        bytes.push_back(static_cast<unsigned char>(p >> 8));
    }
    // Written aside and renamed, so a failed run never leaves half a picture in place.
    const std::string tmp = out + ".tmp";
    std::FILE *f = std::fopen(tmp.c_str(), "wb");
    if (!f) return fail("cannot write " + tmp);
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (std::fclose(f) != 0 || !ok || std::rename(tmp.c_str(), out.c_str()) != 0) {
        std::remove(tmp.c_str());
        return fail("cannot write " + out);
    }
    return 0;
}
