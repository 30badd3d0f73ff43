// fbsplash stand-in: logs its arguments as the other stand-ins do (stub_tool.sh), then writes the binary PPM
// picture given with "-s" as RGB565 (little-endian) into the file DECKHOST_FB0 names.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

bool readPpm(const char *path, std::vector<uint8_t> &rgb) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    long w = 0, h = 0, maxval = 0;
    if (!(in >> magic >> w >> h >> maxval) || magic != "P6" || maxval != 255 || w <= 0 || h <= 0 ||
        w > 4096 || h > 4096)
        return false;
    in.get();
    rgb.resize(static_cast<size_t>(w * h * 3));
    return static_cast<bool>(in.read(reinterpret_cast<char *>(rgb.data()), static_cast<long>(rgb.size())));
}

// The argument as the stand-ins log it: in square brackets, with backslashes, brackets and line
// ends escaped.
std::string logged(const char *arg) {
    std::string out = " [";
    for (const char *c = arg; *c != '\0'; ++c) {
        if (*c == '\\' || *c == '[' || *c == ']') out += '\\';
        out += *c == '\n' ? std::string("\\n") : std::string(1, *c);
    }
    return out + "]";
}

} // namespace

int main(int argc, char **argv) {
    if (const char *log = std::getenv("PBRIG_LOG")) {
        if (FILE *f = std::fopen(log, "a")) {
            std::string line = "fbsplash";
            for (int i = 1; i < argc; ++i) line += logged(argv[i]);
            std::fputs((line + "\n").c_str(), f);
            std::fclose(f);
        }
    }
    const char *fb = std::getenv("DECKHOST_FB0");
    if (argc != 3 || std::strcmp(argv[1], "-s") != 0 || fb == nullptr) return 1;
    std::vector<uint8_t> rgb;
    if (!readPpm(argv[2], rgb)) return 1;
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
        const uint16_t px = static_cast<uint16_t>(((rgb[i] >> 3) << 11) | ((rgb[i + 1] >> 2) << 5) | (rgb[i + 2] >> 3));
        out.push_back(static_cast<uint8_t>(px & 0xFF));
        out.push_back(static_cast<uint8_t>(px >> 8));
    }
    std::ofstream f(fb, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(out.data()), static_cast<long>(out.size()));
    return f ? 0 : 1;
}
