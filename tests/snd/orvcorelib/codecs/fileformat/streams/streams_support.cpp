/*
 * Builds and supports the stream-reader test fixtures. Fixtures first synthesizes WAV signals with
 * sox, then encodes them to MP3, ADTS and M4A with lame and ffmpeg, and derives tagged-with-junk
 * and ADIF variants from the clean files. The walkers mp3Frames and adtsFrameSpans count frames
 * straight from their headers. Other helpers craft seek tables of empty frames, assemble minimal
 * MP4 files from nested atoms, and decode with reference tools so alignAndCompare can match their
 * output against ours. The fixtures are built once, on the first call to fixturePath or
 * scratchDir, inside one temp dir that every test shares.
 */
#include "streams_support.h"

#include "snd/orvcorelib/codecs/aacdec/aac_test_support.h"

#include "codecs/fileformat/seektable.h"
#include "orvsys/orvconfig.h"
#include "support/runtool.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

namespace streamtest {

// Returns the tool's exit status as runTool reports it; every caller here treats 0 as success.
int run(const std::vector<std::string> &argv, const std::string &outPath) {
    return orvtest::runTool(argv, outPath);
}

// Each name must be an executable in some PATH directory; the first name that cannot be found
// makes the whole check false.
bool haveTools(const std::vector<std::string> &names) {
    const char *path = std::getenv("PATH");
    if (path == nullptr) return false;
    for (const std::string &name : names) {
        bool found = false;
        std::string dirs = path;
        size_t start = 0;
        // The `<=` lets the last entry be tried, including an empty one after a trailing colon.
        // For "/a:/b" the loop tries /a/name, then /b/name (end clamps npos to 5), then start
        // becomes 6 and the loop stops.
        while (!found && start <= dirs.size()) {
            const size_t end = std::min(dirs.find(':', start), dirs.size());
            const std::filesystem::path candidate =
                std::filesystem::path(dirs.substr(start, end - start)) / name;
            found = access(candidate.c_str(), X_OK) == 0;
            start = end + 1;
        }
        if (!found) return false;
    }
    return true;
}

std::string decodetool() {
    // The device and desktop builds read different variables; an unset variable gives an empty
    // string.
    const char *tool = std::getenv(orv::kDeviceConfig ? "ORV_DECODETOOL_DEVICE" : "ORV_DECODETOOL_DESKTOP");
    return tool == nullptr ? std::string() : std::string(tool);
}

void makeSignal(const std::string &wavPath, int rate, int channels, double seconds) {
    const std::string length = std::to_string(seconds);
    // sox runs in repeatable mode without dither, so each run writes the same 16-bit mix of tones
    // and noise. A failing ASSERT returns only from this function.
    ASSERT_EQ(run({"sox",      "-R",
                   "-D",       "-n",
                   "-r",       std::to_string(rate),
                   "-c",       std::to_string(channels),
                   "-b",       "16",
                   wavPath,    "synth",
                   length,     "sine",
                   "150-7000", "sine",
                   "440",      "pinknoise",
                   "vol",      "0.4"}),
              0);
}

void lame(const std::string &wav, const std::string &mp3, const std::vector<std::string> &extra) {
    // -t stops lame from writing its Xing/Info tag, so the fixtures begin directly with audio
    // frames.
    std::vector<std::string> argv{"lame", "--quiet", "-t"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.insert(argv.end(), {wav, mp3});
    ASSERT_EQ(run(argv), 0) << mp3;
}

void ffmpegAac(const std::string &wav, const std::string &out, const std::string &bitRate,
               const std::vector<std::string> &extra) {
    // -aac_pns 0 turns off perceptual noise substitution. Extra arguments go before the output, so
    // "-f adts" picks the container; without them ffmpeg picks it from the extension.
    std::vector<std::string> argv{"ffmpeg", "-hide_banner", "-loglevel", "error", "-y",       "-i", wav,
                                  "-c:a",   "aac",          "-b:a",      bitRate, "-aac_pns", "0"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(out);
    ASSERT_EQ(run(argv), 0) << out;
}

namespace {

// Rows are MPEG-1 and MPEG-2/2.5; index 0 (free format) is refused by mp3FrameLength, and index 15
// is refused before it could reach past the 15 entries.
constexpr int kBitRates[2][15] = {
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}, // MPEG-1 Layer III
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},     // MPEG-2 and 2.5 Layer III
};
// Rows are MPEG-1, MPEG-2 and MPEG-2.5, each indexed by the header's two sample-rate bits.
constexpr int kRates[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};

// The length of the Layer III frame whose header is at p, or 0 when none is there.
size_t mp3FrameLength(const unsigned char *p) {
    // Needs the 11 sync bits and layer bits 01 (Layer III). Reads p[0] to p[2], so the caller must
    // leave at least three bytes.
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0 || ((p[1] >> 1) & 3) != 1) return 0;
    const int versionBits = (p[1] >> 3) & 3;
    const int bitIndex = p[2] >> 4;
    const int rateIndex = (p[2] >> 2) & 3;
    // Version bits 01 are reserved, and rate index 3 has no entry.
    if (versionBits == 1 || bitIndex == 0 || bitIndex == 15 || rateIndex == 3) return 0;
    const bool mpeg1 = versionBits == 3;
    const int bitRate = kBitRates[mpeg1 ? 0 : 1][bitIndex] * 1000;
    const int rate = kRates[mpeg1 ? 0 : (versionBits == 2 ? 1 : 2)][rateIndex];
    // Example: MPEG-1, 128 kbit/s, 44100 Hz gives 144*128000/44100 = 417 bytes, or 418 when the
    // padding bit is set; MPEG-2 and 2.5 use 72.
    return static_cast<size_t>((mpeg1 ? 144 : 72) * bitRate / rate + ((p[2] >> 1) & 1));
}

// Bytes from a fixed generator, never 0xFF, so they never form a sync word.
unsigned char junkByte(u32 &state) {
    state = state * 1664525u + 1013904223u;
    // An LCG with a fixed seed makes the same junk every run; the top byte % 0xFF lies in 0..254.
    return static_cast<unsigned char>((state >> 24) % 0xFF);
}

std::vector<short> rawSamples(const std::string &path) {
    const Bytes b = orvtest::readFileBytes(path);
    std::vector<short> s(b.size() / 2);
    // Little-endian 16-bit samples; an odd trailing byte is dropped.
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<short>(b[2 * i] | (b[2 * i + 1] << 8));
    return s;
}

} // namespace

// Steps one byte at a time until a valid header appears, then jumps a whole frame without checking
// that the next header follows. A last frame cut short is clipped to the bytes left.
std::vector<Frame> mp3Frames(const Bytes &stream) {
    std::vector<Frame> frames;
    size_t i = 0;
    while (i + 4 <= stream.size()) {
        const size_t length = mp3FrameLength(&stream[i]);
        if (length == 0) {
            ++i;
            continue;
        }
        frames.push_back({i, std::min(length, stream.size() - i)});
        i += length;
    }
    return frames;
}

std::vector<Frame> adtsFrameSpans(const Bytes &stream) {
    std::vector<Frame> frames;
    size_t i = 0;
    // Unlike mp3Frames there is no resync: the walk ends at the first position without an ADTS
    // sync, so junk or a tag ends it.
    while (i + 7 <= stream.size() && stream[i] == 0xFF && (stream[i + 1] & 0xF0) == 0xF0) {
        // The 13-bit frame_length spans bytes 3 to 5. Lengths under 7 stop the walk, since they
        // could not even cover the header.
        const size_t length = ((stream[i + 3] & 3u) << 11) | (stream[i + 4] << 3) | (stream[i + 5] >> 5);
        if (length < 7) break;
        frames.push_back({i, std::min(length, stream.size() - i)});
        i += length;
    }
    return frames;
}

// Keeps a good table's header but rewrites its little-endian frame count at byte 8 to
// trunks*kSeektableTrunkFrames. Each trunk repeats bytes 4 to 7 of the good table in every block,
// and the byte after the blocks holds the block count.
Bytes emptyFramesTable(const Bytes &good, u32 trunks) {
    Bytes out(good.begin(), good.begin() + static_cast<long>(kSeektableHeaderBytes));
    const u32 frames = trunks * kSeektableTrunkFrames;
    for (int i = 0; i < 4; ++i) out[8 + i] = static_cast<unsigned char>(frames >> (8 * i));
    Bytes trunk(kSeektableTrunkBytes, 0);
    for (int b = 0; b < kSeektableTrunkBlocks; ++b)
        std::copy(good.begin() + 4, good.begin() + 8, trunk.begin() + b * static_cast<long>(kSeektableBlockBytes));
    trunk[kSeektableTrunkBlocks * kSeektableBlockBytes] = kSeektableTrunkBlocks;
    for (u32 t = 0; t < trunks; ++t) out.insert(out.end(), trunk.begin(), trunk.end());
    return out;
}

Bytes withTagsAndJunk(const Bytes &stream, const std::vector<Frame> &frames) {
    // The syncsafe ID3v2.3 size 0x1F,0x76 is 31*128+118 = 4086, so the tag and its 10-byte header
    // end at byte 4096.
    Bytes out = {'I', 'D', '3', 3, 0, 0, 0, 0, 0x1F, 0x76}; // 4086 bytes follow the header
    out.resize(4096, 0);
    u32 state = 12345;
    for (size_t k = 0; k < frames.size(); ++k) {
        // Frames 3, 8, 13 and so on get 1 to 200 junk bytes in front of them.
        if (k % 5 == 3) {
            const size_t junk = 1 + junkByte(state) % 200;
            for (size_t j = 0; j < junk; ++j) out.push_back(junkByte(state));
        }
        out.insert(out.end(), stream.begin() + static_cast<long>(frames[k].offset),
                   stream.begin() + static_cast<long>(frames[k].offset + frames[k].length));
    }
    // A 128-byte ID3v1 tag starting "TAG", padded with spaces, closes the file.
    const char *tag = "TAGA title that the reader must not take for audio";
    out.insert(out.end(), tag, tag + std::strlen(tag));
    out.resize(out.size() + (128 - std::strlen(tag)), ' ');
    return out;
}

std::vector<short> mpg123Decode(const std::string &path, const std::string &scratchDir) {
    const std::string out = scratchDir + "/mpg123.raw";
    // -s sends raw samples to stdout, which run captures in out; --no-gapless keeps the encoder
    // delay and padding in the output. A failing tool gives an empty vector.
    if (run({"mpg123", "-q", "--no-gapless", "-s", path}, out) != 0) return {};
    return rawSamples(out);
}

std::vector<short> faadDecode(const std::string &path, const std::string &scratchDir) {
    const std::string out = scratchDir + "/faad.raw";
    // -b 1 selects 16-bit output and -f 2 raw headerless samples.
    if (run({"faad", "-q", "-b", "1", "-f", "2", "-o", out, path}) != 0) return {};
    return rawSamples(out);
}

std::vector<short> ffmpegDecode(const std::string &path, const std::string &scratchDir) {
    const std::string out = scratchDir + "/ffmpeg.raw";
    if (run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", path, "-f", "s16le", out}) != 0)
        return {};
    return rawSamples(out);
}

long ffprobeFrames(const std::string &path, const std::string &scratchDir) {
    const std::string out = scratchDir + "/ffprobe.txt";
    // Counts the decoded frames of the first audio stream; -1 means the tool itself failed.
    if (run({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "a:0", "-show_entries",
             "stream=nb_read_frames", "-of", "csv=p=0", path},
            out) != 0)
        return -1;
    std::ifstream in(out);
    long frames = -1;
    in >> frames;
    return frames;
}

// Finds the lag that minimizes squared error on the first channel only. The window is min(4096,
// refFrames/3) frames starting a third of the way into ref; for 30000 ref frames that is frames
// 10000 to 14095. Then all channels are compared over the whole overlap.
Match alignAndCompare(const std::vector<short> &ours, const std::vector<short> &ref, int channels,
                      long maxLag) {
    const long oursFrames = static_cast<long>(ours.size()) / channels;
    const long refFrames = static_cast<long>(ref.size()) / channels;
    const long window = std::min<long>(4096, refFrames / 3);
    const long from = refFrames / 3;
    Match m;
    double best = std::numeric_limits<double>::max();
    for (long lag = -maxLag; lag <= maxLag; ++lag) {
        // Lags that would push the window outside ours are skipped.
        if (from + lag < 0 || from + window + lag > oursFrames) continue;
        double sse = 0;
        // Stops summing once this lag cannot beat the best; strict comparisons keep the earliest
        // of equal lags.
        for (long i = from; i < from + window && sse < best; ++i) {
            const double d =
                ours[static_cast<size_t>((i + lag) * channels)] - ref[static_cast<size_t>(i * channels)];
            sse += d * d;
        }
        if (sse < best) {
            best = sse;
            m.lag = lag;
        }
    }
    double sum = 0;
    for (long i = 0; i < refFrames; ++i) {
        const long j = i + m.lag;
        if (j < 0 || j >= oursFrames) continue;
        for (int c = 0; c < channels; ++c) {
            const int d =
                ours[static_cast<size_t>(j * channels + c)] - ref[static_cast<size_t>(i * channels + c)];
            sum += static_cast<double>(d) * d;
            m.maxDiff = std::max(m.maxDiff, std::abs(d));
            ++m.compared;
        }
    }
    // With no overlap, rms is 1e9, so any tolerance check fails.
    m.rms = m.compared > 0 ? std::sqrt(sum / static_cast<double>(m.compared)) : 1e9;
    return m;
}

namespace {

class Fixtures {
  public:
    // A function-local static, built on first use and shared by every test in the process.
    static Fixtures &get() {
        static Fixtures f;
        return f;
    }
    std::string path(const std::string &name) const { return dir_.file(name); }
    std::string scratch() const { return dir_.path().string(); }

  private:
    // Each helper's ASSERT only returns from that helper, so a failed tool run leaves later files
    // missing rather than stopping the constructor.
    Fixtures() {
        makeSignal(path("s44.wav"), 44100, 2, 2.0);
        makeSignal(path("m22.wav"), 22050, 1, 2.0);
        makeSignal(path("s24.wav"), 24000, 2, 2.0);
        makeSignal(path("s48.wav"), 48000, 2, 2.0);
        lame(path("s44.wav"), path("stereo44.mp3"), {"-b", "128"});
        lame(path("m22.wav"), path("mono22vbr.mp3"), {"-V", "4"});
        lame(path("s24.wav"), path("stereo24.mp3"), {"-b", "64"});
        lame(path("s48.wav"), path("stereo48.mp3"), {"-b", "192"});
        ffmpegAac(path("s44.wav"), path("stereo44.aac"), "128k", {"-f", "adts"});
        ffmpegAac(path("m22.wav"), path("mono22.aac"), "48k", {"-f", "adts"});
        ffmpegAac(path("s44.wav"), path("stereo44.m4a"), "128k");
        ffmpegAac(path("m22.wav"), path("mono22.m4a"), "48k");
        const Bytes mp3 = orvtest::readFileBytes(path("stereo44.mp3"));
        // The tagged and ADIF variants are derived from the clean encodes, so they must be built
        // after them.
        orvtest::writeFileBytes(path("tagged.mp3"), withTagsAndJunk(mp3, mp3Frames(mp3)));
        const Bytes adts = orvtest::readFileBytes(path("stereo44.aac"));
        orvtest::writeFileBytes(path("tagged.aac"), withTagsAndJunk(adts, adtsFrameSpans(adts)));
        orvtest::writeFileBytes(path("adif44.aac"), aactest::adtsToAdif(adts));
    }
    orvtest::TempDir dir_;
};

} // namespace

std::string fixturePath(const std::string &name) {
    return Fixtures::get().path(name);
}

std::string scratchDir() {
    return Fixtures::get().scratch();
}

// Most significant byte first, as MP4 atoms need.
Bytes be32(u32 v) {
    return {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
            static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
}

Bytes be16(u32 v) {
    return {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes text(const char *s) {
    return Bytes(s, s + std::strlen(s));
}

Bytes atom(const char *type, const Bytes &body) {
    // The 32-bit size counts the 8 bytes of size and type as well as the body.
    return cat({be32(static_cast<u32>(body.size() + 8)), text(type), body});
}

Bytes fullAtom(const char *type, u8 version, const Bytes &body) {
    // A version byte and three zero flag bytes come before the body.
    return atom(type, cat({Bytes{version, 0, 0, 0}, body}));
}

// Packs 5 bits of object type, 4 of frequency index, 4 of channels and 3 zero bits. Example: LC
// (2), 44100 (index 4), stereo gives 0x1000|0x200|0x10 = 0x1210. An unlisted rate leaves index 12.
Bytes audioSpecificConfig(int objectType, int rate, int channels) {
    constexpr int kTable[] = {96000, 88200, 64000, 48000, 44100, 32000,
                              24000, 22050, 16000, 12000, 11025, 8000};
    int index = 0;
    while (index < 12 && kTable[index] != rate) ++index;
    const u32 bits = (static_cast<u32>(objectType) << 11) | (static_cast<u32>(index) << 7) |
                     (static_cast<u32>(channels) << 3);
    return be16(bits);
}

namespace {

// Nested descriptors (ES 3, decoder config 4, decoder-specific 5, SL 6), each with a one-byte
// length, so bodies must stay short. 13 counts the object type, stream type, three-byte buffer
// size and the two bit rates.
Bytes esds(const Bytes &config) {
    const auto n = static_cast<unsigned char>(config.size());
    const Bytes decoderSpecific = cat({Bytes{5, n}, config});
    const Bytes decoderConfig =
        cat({Bytes{4, static_cast<unsigned char>(13 + decoderSpecific.size()), 0x40, 0x15, 0, 0, 0},
             be32(160000), be32(128000), decoderSpecific});
    const Bytes es = cat({Bytes{3, static_cast<unsigned char>(3 + decoderConfig.size() + 3), 0, 1, 0},
                          decoderConfig, Bytes{6, 1, 2}});
    return fullAtom("esds", 0, es);
}

// The sample rate is 16.16 fixed point, so rates above 65535 are capped in the integer part. mp4v
// gives an all-zero video entry.
Bytes sampleEntry(const Mp4Track &t) {
    if (t.entry == "mp4v") return atom("mp4v", Bytes(78, 0));
    const Bytes config =
        t.decoderConfig.empty() ? audioSpecificConfig(2, t.rate, t.channels) : t.decoderConfig;
    const Bytes fields = cat({Bytes(6, 0), be16(1), Bytes(8, 0), be16(static_cast<u32>(t.channels)), be16(16),
                              be32(0), be32(static_cast<u32>(std::min(t.rate, 65535)) << 16)});
    return atom(t.entry.c_str(), cat({fields, esds(config)}));
}

Bytes sampleTables(const Mp4Track &t, u32 dataStart) {
    const u32 n = static_cast<u32>(t.samples.size());
    // One stts run, or two when lastDelta is set: n-1 samples of delta, then one of lastDelta.
    Bytes stts = t.lastDelta != 0 && n > 0
                     ? cat({be32(2), be32(n - 1), be32(t.delta), be32(1), be32(t.lastDelta)})
                     : cat({be32(1), be32(n), be32(t.delta)});
    Bytes stsz;
    if (t.commonSize) {
        // With commonSize, the first sample's size stands for every sample.
        stsz = cat({be32(n > 0 ? static_cast<u32>(t.samples[0].size()) : 0), be32(n)});
    } else {
        stsz = cat({be32(0), be32(n)});
        for (const Bytes &s : t.samples) stsz = cat({stsz, be32(static_cast<u32>(s.size()))});
    }
    std::vector<std::pair<u32, u32>> runs = t.chunkRuns;
    if (runs.empty()) runs.push_back({1, t.samplesPerChunk});
    Bytes stsc = be32(static_cast<u32>(runs.size()));
    for (const auto &[first, perChunk] : runs) stsc = cat({stsc, be32(first), be32(perChunk), be32(1)});
    // Chunk after chunk, each as long as its run says.
    Bytes offsets;
    u32 chunks = 0;
    u32 at = dataStart;
    for (u32 i = 0; i < n;) {
        ++chunks;
        u32 perChunk = runs.front().second;
        // The last run whose first chunk is at or below the current chunk sets the count. Example:
        // 5 samples with runs {1,2},{3,1} give chunks of 2, 2 and 1.
        for (const auto &[first, count] : runs)
            if (first <= chunks) perChunk = count;
        offsets = cat({offsets, be32(at)});
        // Samples lie back to back in mdat, so each chunk starts where the previous one ended.
        for (u32 k = 0; k < perChunk && i < n; ++k, ++i) at += static_cast<u32>(t.samples[i].size());
    }
    Bytes tables = cat({fullAtom("stsd", 0, cat({be32(1), sampleEntry(t)})), fullAtom("stts", 0, stts)});
    if (t.compositionOffset != 0)
        tables = cat({tables, fullAtom("ctts", 0, cat({be32(1), be32(n), be32(t.compositionOffset)}))});
    return atom("stbl", cat({tables, fullAtom("stsc", 0, stsc), fullAtom("stsz", 0, stsz),
                             fullAtom("stco", 0, cat({be32(chunks), offsets}))}));
}

u32 durationOf(const Mp4Track &t) {
    const u32 n = static_cast<u32>(t.samples.size());
    if (n == 0) return 0;
    // Matches the stts runs. Example: 3 samples, delta 1024, lastDelta 500 gives 2548.
    return (n - 1) * t.delta + (t.lastDelta != 0 ? t.lastDelta : t.delta);
}

Bytes trak(const Mp4Track &t, u32 dataStart) {
    const Bytes mdhd =
        fullAtom("mdhd", 0, cat({be32(0), be32(0), be32(t.timeScale), be32(durationOf(t)), be32(0)}));
    const Bytes hdlr =
        fullAtom("hdlr", 0, cat({be32(0), text(t.entry == "mp4v" ? "vide" : "soun"), Bytes(13, 0)}));
    const Bytes minf = atom("minf", cat({fullAtom("smhd", 0, be32(0)), sampleTables(t, dataStart)}));
    return atom("trak", atom("mdia", cat({mdhd, hdlr, minf})));
}

Bytes moov(const std::vector<Mp4Track> &tracks, u32 dataStart) {
    Bytes traks;
    u32 at = dataStart;
    // Track data follows track order in mdat, so each track starts after the earlier tracks'
    // samples.
    for (const Mp4Track &t : tracks) {
        traks = cat({traks, trak(t, at)});
        for (const Bytes &s : t.samples) at += static_cast<u32>(s.size());
    }
    const Bytes mvhd = fullAtom("mvhd", 0, cat({be32(0), be32(0), be32(1000), be32(0), Bytes(80, 0)}));
    return atom("moov", cat({mvhd, traks}));
}

} // namespace

Bytes buildMp4(const std::vector<Mp4Track> &tracks) {
    const Bytes ftyp = atom("ftyp", cat({text("M4A "), be32(0), text("M4A mp42isom")}));
    Bytes data;
    for (const Mp4Track &t : tracks)
        for (const Bytes &s : t.samples) data.insert(data.end(), s.begin(), s.end());
    // The sample tables point into the media data, which follows them: lay out twice.
    const size_t moovSize = moov(tracks, 0).size();
    const auto dataStart = static_cast<u32>(ftyp.size() + moovSize + 8);
    return cat({ftyp, moov(tracks, dataStart), atom("mdat", data)});
}

// Matches the four type bytes anywhere, even inside data, and returns where their size field
// starts; npos means no match.
size_t findAtom(const Bytes &file, const char *type, size_t from) {
    for (size_t i = std::max<size_t>(from, 4); i + 4 <= file.size(); ++i)
        if (std::memcmp(&file[i], type, 4) == 0) return i - 4;
    return std::string::npos;
}

void putBe32(Bytes &b, size_t at, u32 v) {
    const Bytes bytes = be32(v);
    // Overwrites four bytes, so at+4 must not exceed the buffer's size.
    std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<long>(at));
}

u32 memoryRead(void *user, void *buffer, u32 length) {
    auto *m = static_cast<MemoryFile *>(user);
    // Reading at or past the end copies nothing and returns 0; the position advances by the bytes
    // copied.
    const u64 left = m->position < m->bytes.size() ? m->bytes.size() - m->position : 0;
    const u32 n = static_cast<u32>(std::min<u64>(length, left));
    if (n > 0) std::memcpy(buffer, m->bytes.data() + m->position, n);
    m->position += n;
    return n;
}

u32 memorySeek(void *user, u64 position) {
    // Any position is accepted, even one past the end; it always reports 0.
    static_cast<MemoryFile *>(user)->position = position;
    return 0;
}

std::vector<Bytes> rawBlocks(const Bytes &adts) {
    std::vector<Bytes> blocks;
    for (const Frame &f : adtsFrameSpans(adts)) {
        // Protection-absent set means a 7-byte header; clear means 9 bytes, with the CRC.
        const size_t header = (adts[f.offset + 1] & 1) != 0 ? 7 : 9;
        blocks.emplace_back(adts.begin() + static_cast<long>(f.offset + header),
                            adts.begin() + static_cast<long>(f.offset + f.length));
    }
    return blocks;
}

} // namespace streamtest
