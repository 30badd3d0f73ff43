// fbdump: a file framebuffer as a PNG picture.
//
//   fbdump [--fb PATH] [--compose] [--onto SHOT.png --at X,Y] OUT.png
//
// Reads the overlay file (DECKHOST_FB1, or --fb) and the layout its emulated driver left
// beside it (PATH.info). Without --compose the whole buffer is written (stride x virtual rows);
// with it, the visible overlay as the viewer sees it. --onto pastes that picture into a copy
// of SHOT.png at X,Y (the overlay's place on the screen). Exit status 0, or 1 with a message.
#include "lcd/overlay/lcd_compose.h"
#include "platform/platform.h"
#include "png_io.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

int fail(const std::string &why) {
    std::fprintf(stderr, "fbdump: %s\n", why.c_str());
    return 1;
}

bool readInfo(const std::string &path, std::map<std::string, std::vector<long>> *info) {
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        long v = 0;
        while (words >> v) (*info)[key].push_back(v);
    }
    return true;
}

long value(std::map<std::string, std::vector<long>> &info, const char *key, std::size_t i = 0) {
    const auto &v = info[key];
    return i < v.size() ? v[i] : -1;
}

} // namespace

int main(int argc, char **argv) {
    std::string fb, onto, out;
    bool compose = false;
    long at_x = 0, at_y = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--compose")
            compose = true;
        else if (a == "--fb" && i + 1 < argc)
            fb = argv[++i];
        else if (a == "--onto" && i + 1 < argc)
            onto = argv[++i];
        else if (a == "--at" && i + 1 < argc) {
            if (std::sscanf(argv[++i], "%ld,%ld", &at_x, &at_y) != 2 || at_x < 0 || at_y < 0 || at_x > 8192 ||
                at_y > 8192)
                return fail("--at takes X,Y");
        } else if (a.size() > 0 && a[0] != '-' && out.empty())
            out = a;
        else
            return fail("usage: fbdump [--fb PATH] [--compose] [--onto SHOT.png --at X,Y] OUT.png");
    }
    if (out.empty()) return fail("no output file");
    if (fb.empty()) fb = platform_path(PLATFORM_FB1);

    std::map<std::string, std::vector<long>> info;
    if (!readInfo(fb + ".info", &info)) return fail("no layout beside " + fb + " (" + fb + ".info)");
    const long w = value(info, "xres"), h = value(info, "yres"), virt_y = value(info, "yres_virtual");
    const long line = value(info, "line_length"), bpp = value(info, "bits_per_pixel");
    if (w <= 0 || h <= 0 || virt_y <= 0 || line <= 0 || w > 4096 || h > 4096 || virt_y > 4096 || line > 16384)
        return fail("bad layout in " + fb + ".info");
    if (bpp != 16) return fail("only 16 bits a pixel can be read");
    const long stride = line / 2;

    std::ifstream in(fb, std::ios::binary);
    if (!in) return fail("cannot read " + fb);
    // Only the rows of the layout are read, however long the file has grown.
    std::vector<u8> bytes(static_cast<std::size_t>(line * virt_y));
    in.read(reinterpret_cast<char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    std::vector<u16> mem(bytes.size() / 2);
    for (std::size_t i = 0; i < mem.size(); ++i)
        mem[i] = static_cast<u16>(bytes[2 * i] | (bytes[2 * i + 1] << 8));

    png_image_rgb img;
    if (!compose) {
        img = png_from_rgb565(mem.data(), mem.size(), stride, stride, virt_y);
    } else {
        lcd_view_source src{
            mem.data(),
            mem.size(),
            static_cast<s32>(stride),
            static_cast<s32>(w),
            static_cast<s32>(h),
            virt_y > h && value(info, "two_panel", 0) == 1,
            {static_cast<s32>(value(info, "two_panel", 1)), static_cast<s32>(value(info, "two_panel", 2))}};
        std::vector<u16> view(static_cast<std::size_t>(w * h));
        if (!lcd_compose_view(src, view.data())) return fail("cannot compose the view");
        img = png_from_rgb565(view.data(), view.size(), w, w, h);
    }
    if (!onto.empty()) {
        png_image_rgb shot;
        std::string error;
        if (!png_read_rgb(onto, &shot, &error)) return fail(error);
        for (long y = 0; y < img.height && y + at_y < shot.height; ++y)
            for (long x = 0; x < img.width && x + at_x < shot.width; ++x)
                for (int c = 0; c < 3; ++c)
                    shot.rgb[static_cast<std::size_t>(((y + at_y) * shot.width + x + at_x) * 3 + c)] =
                        img.rgb[static_cast<std::size_t>((y * img.width + x) * 3 + c)];
        img = std::move(shot);
    }
    std::string error;
    if (!png_write_rgb(out, img, &error)) return fail(error);
    return 0;
}
