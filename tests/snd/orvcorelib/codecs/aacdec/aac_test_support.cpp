/*
 * Supports the AAC decoder tests: it runs external tools, decodes whole streams into interleaved
 * 16-bit PCM, and compares that PCM with a reference. decodeStream drives the frame walker and
 * reads feature flags from the decoder's internal state after each good frame, while decodeMp4File
 * goes through the MP4 reader. compareAligned picks a coarse offset with measure, then measures
 * every sample at that offset. BitWriter, adtsFrames and adtsToAdif work together: the writer
 * builds an ADIF header, adtsFrames splits the ADTS input, and each frame's payload is appended
 * with its ADTS header dropped.
 */
#include "aac_test_support.h"

#include "codecs/aacdec/aac_internal.h"
#include "codecs/aacdec/aacwalk.h"
#include "codecs/decoder/decoder.h"
#include "codecs/fileformat/mp4aac.h"
#include "support/tempdir.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

// posix_spawn takes the environment explicitly, so the child gets the test's own environment.
extern char **environ;

namespace aactest {

// posix_spawn does not search PATH, so argv[0] must be a path; stderr stays connected so the
// tool's errors show. Returns false on empty argv, spawn failure, a waitpid mismatch, death by
// signal or a nonzero exit.
bool runTool(const std::vector<std::string> &argv) {
    if (argv.empty() || argv[0].empty()) return false;
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// An unset or empty variable, or a value containing NOTFOUND, counts as a missing tool and gives
// "".
std::string toolPath(const char *envName) {
    const char *v = std::getenv(envName);
    return v && *v && std::string(v).find("NOTFOUND") == std::string::npos ? v : "";
}

Decoded decodeStream(const std::vector<unsigned char> &stream, bool forceMono) {
    Decoded d;
    HAACDecoder h = AACInitDecoder();
    if (!h) return d;
    const auto *dec = static_cast<const aacdec::AACDecInfo *>(h);
    // The walker takes a mutable pointer, so the input is copied rather than passed through.
    std::vector<unsigned char> data = stream;
    std::vector<short> out(AAC_MAX_NCHANS * AAC_MAX_NSAMPS);
    // Each error adds to errors and returns true, so the walk carries on with the next frame.
    orv::walkAacFrames(h, data.data(), static_cast<int>(data.size()), out.data(), forceMono, [&](int err) {
        if (err != ERR_AAC_NONE) {
            d.errors++;
            return true;
        }
        AACFrameInfo info{};
        AACGetLastFrameInfo(h, &info);
        d.frames++;
        d.nChans = info.nChans;
        d.sampleRate = info.sampRateOut;
        d.pnsFrames += info.pnsUsed != 0;
        d.tnsFrames += info.tnsUsed != 0;
        const aacdec::PSInfoBase &ps = *dec->psInfoBase;
        d.shortFrames += ps.icsInfo[0].winSequence == aacdec::kWinSeqEightShort;
        d.msFrames += ps.msMaskPresent != 0;
        d.intensityFrames += ps.intensityUsed[1] != 0;
        // outputSamps counts samples over all channels, so the slice is already interleaved.
        d.pcm.insert(d.pcm.end(), out.begin(), out.begin() + info.outputSamps);
        return true;
    });
    AACFreeDecoder(h);
    return d;
}

Decoded decodeMp4File(const std::string &path) {
    Decoded out;
    // nChans and sampleRate come from the file after opening, not from the rate given here.
    decoder_struct *d = decoder_new(44100, 0, kDecoderMaxFrameSize);
    if (d == nullptr) return out;
    d->mode = DECODER_MODE_DECODE;
    d->seekPosition = -1;
    if (mp4aac_Open(d, path.c_str()) != DECODER_ERROR_NOERROR) {
        out.errors++;
        decoder_destroy(d);
        return out;
    }
    out.nChans = d->numChannels;
    out.sampleRate = d->sampleRate;
    std::vector<short> block(static_cast<size_t>(d->numChannels) * kDecoderMaxFrameSize);
    for (;;) {
        s32 frames = kDecoderMaxFrameSize;
        const decoder_error e = mp4aac_Decode(d, block.data(), &frames);
        // Samples are appended before the error is checked, so the block that comes with end of
        // file is kept.
        out.pcm.insert(out.pcm.end(), block.begin(), block.begin() + frames * d->numChannels);
        if (e == DECODER_ERROR_ENDOFFILE) break;
        if (e != DECODER_ERROR_NOERROR) {
            out.errors++;
            break;
        }
    }
    // frames holds the reader's sample id at the end, not the number of loop passes.
    out.frames = static_cast<const mp4fileformat_t *>(d->fileformatHandle)->sampleId;
    mp4aac_Close(d);
    decoder_destroy(d);
    return out;
}

// Low byte first; an odd trailing byte is dropped. For example, bytes 0x34, 0x12 give 0x1234.
std::vector<short> readRawPcm(const std::string &path) {
    const std::vector<unsigned char> bytes = orvtest::readFileBytes(path);
    std::vector<short> pcm(bytes.size() / 2);
    for (size_t i = 0; i < pcm.size(); i++)
        pcm[i] = static_cast<short>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return pcm;
}

// nChans must be positive. For example, six samples with nChans 2 and ch 1 give indices 1, 3 and
// 5.
std::vector<short> channel(const std::vector<short> &pcm, int nChans, int ch) {
    std::vector<short> out;
    out.reserve(pcm.size() / static_cast<size_t>(nChans));
    for (size_t i = static_cast<size_t>(ch); i < pcm.size(); i += static_cast<size_t>(nChans))
        out.push_back(pcm[i]);
    return out;
}

namespace {

// ref[i] is paired with ours[i + offset] on every step-th i, and pairs falling outside ours are
// skipped. With no overlap, rms is 1e9, so that offset never wins.
Comparison measure(const std::vector<short> &ours, const std::vector<short> &ref, long offset, long step) {
    Comparison c;
    c.offset = offset;
    double sum = 0;
    for (long i = 0; i < static_cast<long>(ref.size()); i += step) {
        const long j = i + offset;
        if (j < 0 || j >= static_cast<long>(ours.size())) continue;
        const int d = ours[static_cast<size_t>(j)] - ref[static_cast<size_t>(i)];
        sum += static_cast<double>(d) * d;
        c.maxDiff = std::max(c.maxDiff, std::abs(d));
        c.count++;
    }
    c.rms = c.count ? std::sqrt(sum / static_cast<double>(c.count)) : 1e9;
    return c;
}

} // namespace

Comparison compareAligned(const std::vector<short> &ours, const std::vector<short> &ref) {
    Comparison best;
    best.rms = 1e18;
    // Five candidates: -2048, -1024, 0, 1024, 2048. The coarse pass uses every 7th sample, and a
    // candidate must cover more than half of those. For 44100 reference samples that is at most
    // 6300 pairs, so more than 3150 are needed. If no candidate qualifies, offset 0 is measured.
    for (long offset = -2048; offset <= 2048; offset += 1024) {
        const Comparison c = measure(ours, ref, offset, 7);
        if (c.count > static_cast<long>(ref.size()) / 14 && c.rms < best.rms) best = c;
    }
    return measure(ours, ref, best.offset, 1);
}

std::vector<double> lowPass(const std::vector<short> &x, int sampleRate, double cutoff) {
    constexpr int kTaps = 255;
    constexpr double kPi = 3.14159265358979323846;
    const double fc = cutoff / sampleRate;
    std::vector<double> h(kTaps);
    for (int i = 0; i < kTaps; i++) {
        const double m = i - (kTaps - 1) / 2.0;
        const double sinc = m == 0 ? 2 * fc : std::sin(2 * kPi * fc * m) / (kPi * m);
        h[static_cast<size_t>(i)] = sinc * (0.42 - 0.5 * std::cos(2 * kPi * i / (kTaps - 1)) +
                                            0.08 * std::cos(4 * kPi * i / (kTaps - 1)));
    }
    std::vector<double> y(x.size());
    for (size_t n = 0; n < x.size(); n++) {
        double acc = 0;
        for (int k = 0; k < kTaps; k++) {
            // Centring the kernel on n gives no delay; samples beyond either end count as zero.
            const long j = static_cast<long>(n) - k + (kTaps - 1) / 2;
            if (j >= 0 && j < static_cast<long>(x.size()))
                acc += h[static_cast<size_t>(k)] * x[static_cast<size_t>(j)];
        }
        y[n] = acc;
    }
    return y;
}

// Writes the low bits of value, MSB first, opening a zero byte at each byte boundary. For example,
// put(5, 3) on an empty writer gives 0xA0.
void BitWriter::put(unsigned value, int bits) {
    for (int i = bits - 1; i >= 0; i--) {
        if (bitCount_ % 8 == 0) bytes_.push_back(0);
        if ((value >> i) & 1) bytes_.back() |= static_cast<unsigned char>(0x80 >> (bitCount_ % 8));
        bitCount_++;
    }
}

// Pads with zero bits up to the next byte boundary; it does nothing when already aligned.
void BitWriter::align() {
    while (bitCount_ % 8) put(0, 1);
}

std::vector<AdtsFrame> adtsFrames(const std::vector<unsigned char> &adts) {
    std::vector<AdtsFrame> frames;
    size_t pos = 0;
    // Stops at the first bad sync word, or at a length that is shorter than its header or runs
    // past the end, so trailing bytes are ignored.
    while (pos + 7 <= adts.size()) {
        const unsigned char *h = adts.data() + pos;
        if (h[0] != 0xFF || (h[1] & 0xF0) != 0xF0) break;
        // With the protection-absent bit set the header is 7 bytes; otherwise a 2-byte CRC
        // follows, making 9.
        const size_t headerLen = (h[1] & 1) ? 7 : 9;
        const size_t frameLen = static_cast<size_t>(((h[3] & 3) << 11) | (h[4] << 3) | (h[5] >> 5));
        if (frameLen < headerLen || pos + frameLen > adts.size()) break;
        frames.push_back({pos, frameLen, headerLen});
        pos += frameLen;
    }
    return frames;
}

// The output file lives in a temporary directory, so it is read back before dir goes out of scope.
std::vector<unsigned char> makeFixture(const std::string &exprs, int rate,
                                       const std::vector<std::string> &options) {
    const std::string ffmpeg = toolPath("ORV_FFMPEG");
    if (ffmpeg.empty()) return {};
    orvtest::TempDir dir;
    const std::string out = dir.file("fixture.aac");
    std::vector<std::string> argv = {
        ffmpeg,  "-hide_banner", "-loglevel",
        "error", "-y",           "-f",
        "lavfi", "-i",           "aevalsrc=exprs='" + exprs + "':s=" + std::to_string(rate) + ":d=1",
        "-c:a",  "aac"};
    argv.insert(argv.end(), options.begin(), options.end());
    // The format and output path go last, after any extra options, as ffmpeg expects.
    argv.insert(argv.end(), {"-f", "adts", out});
    if (!runTool(argv)) return {};
    return orvtest::readFileBytes(out);
}

std::vector<unsigned char> adtsToAdif(const std::vector<unsigned char> &adts) {
    // Sample rate index and channel configuration are read from the first frame only and applied
    // to the whole stream.
    if (adts.size() < 7 || adts[0] != 0xFF || (adts[1] & 0xF0) != 0xF0) return {};
    const int sampRateIdx = (adts[2] >> 2) & 0xF;
    const int channelConfig = ((adts[2] & 1) << 2) | (adts[3] >> 6);
    // Only mono and stereo configurations map onto the single front element written below.
    if (channelConfig < 1 || channelConfig > 2) return {};

    BitWriter w;
    for (char c : std::string("ADIF")) w.put(static_cast<unsigned char>(c), 8);
    w.put(0, 1);       // no copyright id
    w.put(0, 1);       // original_copy
    w.put(0, 1);       // home
    w.put(1, 1);       // variable rate: no buffer fullness
    w.put(128000, 23); // bit rate
    w.put(0, 4);       // one program config element
    w.put(0, 4);       // element tag
    w.put(1, 2);       // Low Complexity
    w.put(static_cast<unsigned>(sampRateIdx), 4);
    w.put(1, 4); // one front element
    w.put(0, 4); // side
    w.put(0, 4); // back
    w.put(0, 2); // lfe
    w.put(0, 3); // data
    w.put(0, 4); // coupling
    w.put(0, 3); // no mixdowns
    // This flag makes the front element a channel pair for stereo and a single channel for mono.
    w.put(channelConfig == 2 ? 1 : 0, 1);
    w.put(0, 4); // its tag
    w.align();
    w.put(0, 8); // no comment
    w.align();
    std::vector<unsigned char> out = w.bytes();

    const std::vector<AdtsFrame> frames = adtsFrames(adts);
    if (frames.empty()) return {};
    for (const AdtsFrame &f : frames) {
        // Byte 6's low two bits hold the raw block count minus one; any frame with more than one
        // block rejects the whole stream.
        if ((adts[f.offset + 6] & 3) != 0) return {}; // one raw data block per frame only
        out.insert(out.end(), adts.begin() + static_cast<long>(f.offset + f.headerLength),
                   adts.begin() + static_cast<long>(f.offset + f.length));
    }
    return out;
}

} // namespace aactest
