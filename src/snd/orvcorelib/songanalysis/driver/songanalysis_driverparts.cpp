// The pieces of the whole-file driver: decoder failures as analysis errors, the options'
// anchors and beat edits, the block feed and the comment and summary of a save.
#include "songanalysis/driver/songanalysis_driver.h"

#include "orvmath/orvmath.h"
#include "orvsys/orvconfig.h"
#include "orvsys/orvfixed.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace {

// The length of each option list (anchor, beatsToAdd, beatsToRemove): every loop over one stops
// here even when no end marker is found.
constexpr size_t kOptionListSize = 16;
// A progress line every 2000 blocks handed on; the carriage return makes each line overwrite the
// one before it.
constexpr u32 kBlocksPerProgressLine = 2000;

// The largest block the feed holds: the decoder's largest request in two channels.
constexpr size_t kMaxBlockSamples = size_t{2} * kDecoderMaxFrameSize;

// A null pointer means no quit flag, and only the value 1 asks to quit; any other nonzero value
// does not.
bool quitRequested(const volatile int *quit) {
    return quit != nullptr && *quit == 1;
}

// Where a feed stands and how far it asks a damaged reader to step next.
struct Resumption {
    // Set once the reader turns down a resume request; no request is made after that, and that
    // read ends the feed as the end of the file.
    bool refused = false;
    // Set after a resume the reader accepted, so that a later DECODER_ERROR_OUTOFRANGE read counts
    // as damage and not as a failure.
    bool tried = false;
    u64 at = 0;   // the block boundary of the last request
    u64 step = 0; // frames beyond the boundary the next request asks for
};

} // namespace

// Decoder codes from -20 to -11 that have no case of their own become a file-format error; every
// other unlisted code becomes a file error.
songanalysis_error songanalysis_decoderOpenError(decoder_error e, bool firstOpen) {
    switch (e) {
    case DECODER_ERROR_NOTSUPPORTED_NUMCHANS:
        return SONGANALYSIS_ERROR_NOTSUPPORTED_NUMCHANS;
    case DECODER_ERROR_NOTSUPPORTED_BITRATE:
        return SONGANALYSIS_ERROR_NOTSUPPORTED_BITRATE;
    case DECODER_ERROR_NOTSUPPORTED_SAMPLERATE:
        return SONGANALYSIS_ERROR_NOTSUPPORTED_SAMPLERATE;
    case DECODER_ERROR_NOTSUPPORTED_FILEFORMAT:
        return SONGANALYSIS_ERROR_NOTSUPPORTED_FILEFORMAT;
    case DECODER_ERROR_NOTSUPPORTED_CODECS:
        return SONGANALYSIS_ERROR_NOTSUPPORTED_CODECS;
    case DECODER_ERROR_CORRUPT:
        return firstOpen ? SONGANALYSIS_ERROR_FILECORRUPTED : SONGANALYSIS_ERROR_FILEERROR;
    default:
        return e >= -20 && e <= -11 ? SONGANALYSIS_ERROR_FILEFORMAT : SONGANALYSIS_ERROR_FILEERROR;
    }
}

// Only the five NOTSUPPORTED codes reuse the open mapping. CORRUPT, ERROR and every unlisted code
// fall to the default and become a corrupted file here.
songanalysis_error songanalysis_readError(decoder_error e) {
    switch (e) {
    case DECODER_ERROR_OPENFILEFAILED:
    case DECODER_ERROR_READERROR:
        return SONGANALYSIS_ERROR_FILEERROR;
    case DECODER_ERROR_OUTOFMEMORY:
        return SONGANALYSIS_ERROR_OUTOFMEMORY;
    case DECODER_ERROR_NOTSUPPORTED_CODECS:
    case DECODER_ERROR_NOTSUPPORTED_FILEFORMAT:
    case DECODER_ERROR_NOTSUPPORTED_SAMPLERATE:
    case DECODER_ERROR_NOTSUPPORTED_BITRATE:
    case DECODER_ERROR_NOTSUPPORTED_NUMCHANS:
        return songanalysis_decoderOpenError(e, false);
    default:
        return SONGANALYSIS_ERROR_FILECORRUPTED;
    }
}

s32 songanalysis_anchorFrames(const songanalysis_options_struct &options, u32 sampleRate, u32 frameSize,
                              std::array<s32, 16> &frames) {
    s32 n = 0;
    for (size_t i = 0; i < kOptionListSize && options.anchor[i] >= 0; ++i) {
        // Milliseconds to analysis frames, rounded by adding 0.5 before truncating: 1500 ms at
        // 44100 Hz with frameSize 1024 gives 64.6, then 65.1, then 65.
        const float at = static_cast<float>(options.anchor[i]) / 1000.0f * static_cast<float>(sampleRate) /
                         static_cast<float>(frameSize);
        frames[static_cast<size_t>(n++)] = orv::truncSat32(at + 0.5f);
    }
    // Anchors given out of order come out ascending; entries past n keep whatever the caller left
    // in them.
    orvmath_sort_int32(frames.data(), 0, n);
    return n;
}

void songanalysis_applyBeatEdits(songanalysis_struct *sa, const songanalysis_options_struct &options) {
    // Entries here are at least 1, so the casts to u32 cannot wrap.
    for (size_t i = 0; i < kOptionListSize && options.beatsToAdd[i] > 0; ++i)
        songanalysis_addBeat(sa, static_cast<u32>(options.beatsToAdd[i]));
    for (size_t i = 0; i < kOptionListSize && options.beatsToRemove[i] > 0; ++i)
        songanalysis_removeBeat(sa, static_cast<u32>(options.beatsToRemove[i]));
}

songanalysis_readKind songanalysis_classifyRead(decoder_error e) {
    switch (e) {
    case DECODER_ERROR_NOERROR:
        return songanalysis_readKind::goOn;
    case DECODER_ERROR_ENDOFFILE:
        return songanalysis_readKind::endOfFile;
    case DECODER_ERROR_CORRUPT:
    case DECODER_ERROR_ERROR:
        return songanalysis_readKind::damaged;
    default:
        return songanalysis_readKind::failed;
    }
}

songanalysis_feedResult songanalysis_feedBlocks(const songanalysis_blockReader &read,
                                                const songanalysis_blockSink &sink, u32 blockFrames,
                                                u32 channels, const volatile int *quit,
                                                const songanalysis_resumeAt &resume) {
    // A feed refused by the size check returns this as it stands: failed, DECODER_ERROR_ERROR,
    // zero counts, and no read made.
    songanalysis_feedResult result{songanalysis_feedEnd::failed, DECODER_ERROR_ERROR, 0, 0, 0};
    const size_t samples = size_t{blockFrames} * channels;
    if (blockFrames == 0 || channels == 0 || samples > kMaxBlockSamples) return result;
    std::array<s16, kMaxBlockSamples> block{};
    const s32 wanted = static_cast<s32>(blockFrames);
    const auto handOn = [&] {
        sink(block.data());
        ++result.blocks;
        if (result.blocks % kBlocksPerProgressLine == 0)
            std::printf("[sa] processing frame = %u\r", result.blocks);
    };
    u32 idleReads = 0;
    Resumption r;
    for (;;) {
        s32 got = wanted;
        const decoder_error e = read(block.data(), &got);
        // A reader that reports a negative count or more than it was asked for is held to
        // 0..wanted, so the fill and the frame count stay inside the block.
        got = std::clamp(got, 0, wanted);
        result.lastError = e;
        songanalysis_readKind kind = songanalysis_classifyRead(e);
        // A reader that could not go on where it was asked to has met more damage there.
        if (e == DECODER_ERROR_OUTOFRANGE && r.tried) kind = songanalysis_readKind::damaged;
        if (got < wanted && kind != songanalysis_readKind::endOfFile)
            std::printf("\n[sa] under run %d (err=%d)\n", got, e);
        if (got > 0) {
            // The frames the reader did not deliver hold the previous block: they are not song.
            std::fill(block.begin() + static_cast<ptrdiff_t>(size_t(got) * channels),
                      block.begin() + static_cast<ptrdiff_t>(samples), s16{0});
            handOn();
            // Only frames actually delivered are counted here, while blocks include their silent
            // padding, so frames never exceeds blocks times blockFrames.
            result.frames += static_cast<u64>(got);
            idleReads = 0;
        } else {
            // Every read that delivers nothing counts, damaged or not; any delivery resets the
            // count.
            ++idleReads;
        }
        bool pastTheEnd = false;
        if (kind == songanalysis_readKind::damaged) {
            ++result.damagedReads;
            // A damaged read that still delivered frames just reads on; only an empty damaged read
            // asks the reader to resume.
            if (got == 0 && resume && !r.refused) {
                // The song's time as the sink has it: a short block counted whole.
                const u64 handedOn = u64{result.blocks} * blockFrames;
                // The step restarts at zero when nothing was resumed yet, or when blocks handed on
                // since the last request moved the boundary. With 1024-frame blocks stuck at
                // 10240, requests go to 10240, then 11264, then 13312, then 17408, the step
                // doubling up to the cap.
                if (!r.tried || r.at != handedOn) r.step = 0;
                const u64 target = handedOn + r.step;
                if (resume(target)) {
                    // The block may still hold the last delivered audio; it must be all silence
                    // before it is handed on as padding.
                    std::fill(block.begin(), block.begin() + static_cast<ptrdiff_t>(samples), s16{0});
                    // One silent block per blockFrames stepped over, so the sink's count of blocks
                    // stays in step with time in the song.
                    for (u64 f = handedOn; f < target; f += blockFrames) handOn();
                    r.tried = true;
                    r.at = target;
                    r.step =
                        std::min<u64>(std::max<u64>(r.step * 2, blockFrames), SONGANALYSIS_MAX_RESUME_STEP);
                } else {
                    r.refused = true;
                    pastTheEnd = true;
                }
            }
        }
        // Quit is checked after every read, even one that handed nothing on, and wins over the end
        // of the file, a failure and a stall.
        if (quitRequested(quit)) {
            result.end = songanalysis_feedEnd::quit;
        } else if (kind == songanalysis_readKind::endOfFile || pastTheEnd) {
            result.end = songanalysis_feedEnd::endOfFile;
        } else if (kind == songanalysis_readKind::failed) {
            result.end = songanalysis_feedEnd::failed;
        } else if (idleReads >= SONGANALYSIS_MAX_IDLE_READS) {
            result.end = songanalysis_feedEnd::stalled;
        } else {
            // goOn and damaged reads that did not stall or reach the end read on.
            continue;
        }
        return result;
    }
}

bool songanalysis_decodeUsable(u64 decodedMs, u32 expectedMs, u32 damagedReads) {
    // With expectedMs 200000, 99000 ms fails (198000 < 200000) and 100000 ms passes; with
    // expectedMs 0, any audio at all passes this test.
    if (decodedMs == 0 || decodedMs * 2 < expectedMs) return false;
    // For example, 800 ms of audio with one damaged read is rejected.
    return damagedReads == 0 || decodedMs >= SONGANALYSIS_MIN_DAMAGED_MS;
}

const char *songanalysis_commentOs() {
    return orv::kDeviceConfig ? "Linux" : "MAC";
}

void songanalysis_makeComment(std::array<char, SONGANALYSIS_COMMENT_SIZE> &comment, const char *prefix,
                              const char *os, const char *commandLine) {
    // Zeroing first leaves everything after the text that snprintf writes at zero.
    comment.fill('\0');
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    char timeText[64] = "";
    // When the time cannot be read or formatted, the time part is empty; otherwise asctime's
    // newline puts the rest of the comment on its own line.
    if (gmtime_r(&now, &utc) == nullptr || asctime_r(&utc, timeText) == nullptr) timeText[0] = '\0';
    // snprintf cuts text beyond 1023 characters and always ends it with NUL. Only commandLine is
    // replaced when null, so prefix and os must not be null.
    std::snprintf(comment.data(), comment.size(), "%stime = %s, os = %s, options =%s", prefix, timeText, os,
                  commandLine != nullptr ? commandLine : "");
}

void songanalysis_printSummary(const songanalysis_struct *sa, const char *comment) {
    // sa must not be null; bpm is printed with two decimals.
    std::printf("*******************************\nlen in ms = %d\nbitrate = %d\nbpm = %.2f\ncomment:\n%s\n"
                "*******************************\n",
                sa->durationInMs, sa->bitRate, static_cast<double>(sa->beatsPerMinute), comment);
}
