// aacframes: decodes an ADTS or ADIF AAC file frame by frame to raw interleaved 16-bit
// little-endian PCM, the way a file reader drives the decoder: on an error it skips one
// byte and searches for the next frame.
//
//   aacframes [-m] [-q] INPUT OUTPUT.raw
//     -m  forced mono (takes effect in the desktop configuration only)
//     -q  no summary line
#include "codecs/aacdec/aacwalk.h"
#include "orvsys/lebytes.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

namespace {

struct Options {
    bool forceMono = false;
    bool quiet = false;
    const char *in = nullptr;
    const char *out = nullptr;
};

// Flags may appear anywhere. The first two other arguments become input and output, in that order.
// A third one, or fewer than two, fails, and main then prints the usage and exits 2.
bool parseArgs(int argc, char **argv, Options &opt) {
    for (int i = 1; i < argc; i++) {
        if (!std::strcmp(argv[i], "-m")) {
            opt.forceMono = true;
        } else if (!std::strcmp(argv[i], "-q")) {
            opt.quiet = true;
        } else if (!opt.in) {
            opt.in = argv[i];
        } else if (!opt.out) {
            opt.out = argv[i];
        } else {
            return false;
        }
    }
    return opt.in && opt.out;
}

bool readWholeFile(const char *path, std::vector<unsigned char> &data) {
    // Opening at the end lets tellg give the file size directly. Sizes above 0x7FFFFFFF are
    // refused because decodeAll passes the size on as an int.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return false;
    const std::streamsize size = in.tellg();
    if (size < 0 || size > 0x7FFFFFFF) return false;
    data.resize(static_cast<size_t>(size));
    in.seekg(0);
    return static_cast<bool>(in.read(reinterpret_cast<char *>(data.data()), size));
}

// These are totals over the whole walk, except nChans and sampleRate, which keep the values of the
// last frame that decoded.
struct Counts {
    long frames = 0;
    long errors = 0;
    long samples = 0;
    long pnsFrames = 0;
    long tnsFrames = 0;
    int nChans = 0;
    int sampleRate = 0;
    bool writeFailed = false;
};

// Decodes everything in data, writing little-endian samples to out.
Counts decodeAll(std::vector<unsigned char> &data, bool forceMono, std::FILE *pcm) {
    Counts c;
    HAACDecoder dec = AACInitDecoder();
    if (!dec) return c;
    // The out buffer is sized for the largest frame, AAC_MAX_NCHANS times AAC_MAX_NSAMPS samples.
    // The bytes buffer is twice that, holding the 16-bit little-endian copy.
    std::vector<short> out(AAC_MAX_NCHANS * AAC_MAX_NSAMPS);
    std::vector<unsigned char> bytes(2 * out.size());
    // The callback runs once per frame attempt with its error code. Returning true keeps the walk
    // going, so errors are only counted. The walk stops only when the callback returns false,
    // which happens after a short write.
    orv::walkAacFrames(dec, data.data(), static_cast<int>(data.size()), out.data(), forceMono, [&](int err) {
        if (err != ERR_AAC_NONE) {
            c.errors++;
            return true;
        }
        AACFrameInfo info{};
        AACGetLastFrameInfo(dec, &info);
        c.frames++;
        c.samples += info.outputSamps;
        c.pnsFrames += info.pnsUsed != 0;
        c.tnsFrames += info.tnsUsed != 0;
        c.nChans = info.nChans;
        c.sampleRate = info.sampRateOut;
        // Each sample is turned into little-endian bytes before writing, so the output's byte
        // order does not depend on the host.
        for (int i = 0; i < info.outputSamps; i++)
            orv::putLE16(bytes.data() + 2 * i, static_cast<u16>(out[static_cast<size_t>(i)]));
        // A short write sets writeFailed and ends the walk. main then reports the output as
        // unwritable.
        c.writeFailed = std::fwrite(bytes.data(), 2, static_cast<size_t>(info.outputSamps), pcm) !=
                        static_cast<size_t>(info.outputSamps);
        return !c.writeFailed;
    });
    AACFreeDecoder(dec);
    return c;
}

} // namespace

int main(int argc, char **argv) {
    Options opt;
    if (!parseArgs(argc, argv, opt)) {
        std::fprintf(stderr, "usage: aacframes [-m] [-q] INPUT OUTPUT.raw\n");
        return 2;
    }
    std::vector<unsigned char> data;
    if (!readWholeFile(opt.in, data)) {
        std::fprintf(stderr, "aacframes: cannot read %s\n", opt.in);
        return 1;
    }
    std::FILE *out = std::fopen(opt.out, "wb");
    if (!out) {
        std::fprintf(stderr, "aacframes: cannot write %s\n", opt.out);
        return 1;
    }
    const Counts c = decodeAll(data, opt.forceMono, out);
    // fclose is checked as well, because buffered data may fail only when it is flushed. Either
    // failure gives exit 1.
    if (std::fclose(out) != 0 || c.writeFailed) {
        std::fprintf(stderr, "aacframes: cannot write %s\n", opt.out);
        return 1;
    }
    if (!opt.quiet)
        std::printf("frames %ld errors %ld samples %ld channels %d rate %d pns %ld tns %ld\n", c.frames,
                    c.errors, c.samples, c.nChans, c.sampleRate, c.pnsFrames, c.tnsFrames);
    // A run that decoded no frame exits 1, even though an empty output file was written.
    return c.frames > 0 ? 0 : 1;
}
