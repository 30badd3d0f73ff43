// The whole-file analysis: a first decoder pass writes the song's seek table, a second feeds
// the analysis block by block; the finished record is edited by the options, saved, handed to
// the caller and checked by loading it back. Damaged frames are read past as a player would;
// a song that damage leaves too short, or a run that fails or is stopped, leaves no file.
#include "songanalysis/driver/songanalysis_driver.h"

#include "codecs/fileformat/fileops.h"
#include "songanalysis/resultfile/songanalysis_resultfile.h"

#include "orvsys/orvconfig.h"
#include "orvsys/orvfixed.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

constexpr u32 kCustomFftSize = 1024;
constexpr u32 kSeekPassBlocksPerDot = 2000;

struct DecoderDeleter {
    void operator()(decoder_struct *d) const { decoder_destroy(d); }
};
using Decoder = std::unique_ptr<decoder_struct, DecoderDeleter>;

using Record = songanalysis_ownedRecord;

bool quitRequested(const volatile int *quit) {
    return quit != nullptr && *quit == 1;
}

// Why a run failed, in words, on standard error: the status alone does not tell a user which
// file or what went wrong.
[[gnu::format(printf, 2, 3)]] void reportFailure(const char *audioFileName, const char *format, ...) {
    std::fprintf(stderr, "songanalysis: '%s': ", audioFileName);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
}

double seconds(u64 ms) {
    return static_cast<double>(ms) / 1000.0;
}

// A read the decoder cannot go on from, `ms` into the song: said in words, and its error.
songanalysis_error readFailed(const char *audioFileName, decoder_error e, u64 ms) {
    const songanalysis_error error = songanalysis_readError(e);
    if (error == SONGANALYSIS_ERROR_FILECORRUPTED)
        reportFailure(audioFileName, "is damaged: decoding stopped after %.1f s (decoder error %d)",
                      seconds(ms), e);
    else
        reportFailure(audioFileName, "cannot be read after %.1f s (decoder error %d)", seconds(ms), e);
    return error;
}

Record makeRecord(songanalysis_quality q) {
    const bool custom = q == SONGANALYSIS_QUALITY_CUSTOM;
    return Record(songanalysis_new(q, SONGANALYSIS_MODE_OFFLINE, SONGANALYSIS_FEATURE_ALL,
                                   custom ? orv::kAnalysisFrameSize : 0, custom ? kCustomFftSize : 0));
}

// A decoder for this build's analysis rate delivering blocks of one analysis frame; null when
// it cannot be made (the message is printed).
Decoder makeDecoder(u32 blockFrames) {
    Decoder d(decoder_new(static_cast<s32>(orv::kAnalysisSampleRate), 0, blockFrames));
    if (d == nullptr) std::printf("\n *** Error initializing decoder ***\n");
    return d;
}

songanalysis_error openFailed(const char *audioFileName, decoder_error opened, bool firstOpen) {
    const songanalysis_error e = songanalysis_decoderOpenError(opened, firstOpen);
    reportFailure(audioFileName, "cannot be opened for decoding (decoder error %d)", opened);
    return e;
}

// The length the decoder knows of the song: exact where it is known.
u32 knownLengthMs(const decoder_struct *d) {
    return d->durationInMsExact != 0 ? d->durationInMsExact : d->durationInMs;
}

// The song's length in frames at the decoder's output rate; 0 when unknown.
u64 songFrames(const decoder_struct *d) {
    const u64 atFileRate = d->durationInSamplesExact != 0 ? d->durationInSamplesExact : d->durationInSamples;
    if (d->sampleRate <= 0 || d->outputSampleRate <= 0) return 0;
    return atFileRate * static_cast<u64>(d->outputSampleRate) / static_cast<u64>(d->sampleRate);
}

struct SeekPass {
    songanalysis_error error;
    u32 durationInMs;
    u32 damagedReads;
};

// The decoder writes the seek table when it closes and reports nothing of that write, so the
// seek-table pass's file operations remember a write or a close that failed: a table cut
// short by a full drive must not be saved as the song's. One run at a time per thread.
thread_local int seekFileError = 0; // the errno of the first failure

void noteFailure() {
    if (seekFileError == 0) seekFileError = errno != 0 ? errno : EIO;
}

size_t checkedWrite(const void *buffer, size_t itemSize, size_t count, FILE *handle) {
    const size_t written = standardFileCallback.write(buffer, itemSize, count, handle);
    if (written != count) noteFailure();
    return written;
}

int checkedClose(FILE *handle) {
    const int closed = standardFileCallback.close(handle);
    if (closed != 0) noteFailure();
    return closed;
}

// Decodes the whole file once in seek-table mode, so that closing the decoder writes the
// seek-table file; natively seekable files need none. A damaged frame is passed over as in
// the analysis pass. Returns the decoder's length.
SeekPass buildSeekTable(const char *audioFileName, const char *seekFileName, u32 blockFrames,
                        const volatile int *quit) {
    Decoder d = makeDecoder(blockFrames);
    if (d == nullptr) return {SONGANALYSIS_ERROR_FILEERROR, 0, 0};
    file_callback checked = standardFileCallback;
    checked.write = checkedWrite;
    checked.close = checkedClose;
    decoder_setFileCallback(d.get(), &checked);
    seekFileError = 0;
    const decoder_error opened =
        decoder_open(d.get(), audioFileName, DECODER_MODE_BUILDSEEK, seekFileName, 1, SRC_QUALITY_LOW);
    if (opened != DECODER_ERROR_NOERROR) return {openFailed(audioFileName, opened, true), 0, 0};
    if (d->seekStatus == DECODER_SEEK_NATIVELY_SEEKABLE) {
        std::printf("\n *** building seek table skipped***\n");
        return {SONGANALYSIS_ERROR_NOERROR, knownLengthMs(d.get()), 0};
    }
    std::printf("\n *** building seek table ***\n");
    // The pass delivers no samples: every good read is a frame recorded, so only damage can
    // keep it from moving.
    std::array<s16, size_t{2} * kDecoderMaxFrameSize> scratch;
    u32 damaged = 0;
    u32 damagedInARow = 0;
    for (u32 reads = 1;; ++reads) {
        s32 frames = static_cast<s32>(blockFrames);
        const decoder_error e = decoder_getSample(d.get(), scratch.data(), &frames);
        const songanalysis_readKind kind = songanalysis_classifyRead(e);
        if (kind == songanalysis_readKind::endOfFile) break;
        if (kind == songanalysis_readKind::failed) return {readFailed(audioFileName, e, 0), 0, damaged};
        if (kind == songanalysis_readKind::damaged) {
            ++damaged;
            if (++damagedInARow >= SONGANALYSIS_MAX_IDLE_READS) {
                reportFailure(audioFileName,
                              "is damaged: its frames could not be found after %u damaged reads", damaged);
                return {SONGANALYSIS_ERROR_FILECORRUPTED, 0, damaged};
            }
        } else {
            damagedInARow = 0;
        }
        if (reads % kSeekPassBlocksPerDot == 0) std::printf(".");
        if (quitRequested(quit)) break;
    }
    const u32 lengthMs = knownLengthMs(d.get());
    d.reset(); // writes the seek table
    if (seekFileError != 0) {
        reportFailure(audioFileName, "its seek table could not be written (%s)",
                      std::strerror(seekFileError));
        return {SONGANALYSIS_ERROR_FILEERROR, 0, damaged};
    }
    return {SONGANALYSIS_ERROR_NOERROR, lengthMs, damaged};
}

s32 bitRateOf(const decoder_struct *d) {
    return d->averageBitRate > 0.0f ? orv::truncSat32(d->averageBitRate) : d->bitRate;
}

void finishSong(songanalysis_struct *sa, const decoder_struct *d,
                const songanalysis_options_struct &options) {
    std::printf("\n[sa] finalizing...");
    std::array<s32, 16> anchors{};
    const s32 n = songanalysis_anchorFrames(options, sa->inputSampleRate, sa->frameSize, anchors);
    songanalysis_finalize(sa, anchors.data(), n, options.gridMode == 2);
    songanalysis_applyBeatEdits(sa, options);
    if (options.gridMode == 1) songanalysis_setFixedBPM(sa, options.bpm);
    sa->isNativelySeekable = d->seekStatus == DECODER_SEEK_NATIVELY_SEEKABLE ? 1 : 0;
    sa->bitRate = bitRateOf(d);
}

// Saves the record into `files`, beside the seek-table file written aside there, and puts
// them all in place together: a run that fails here leaves none of them, and the files of an
// earlier run stay as they were.
songanalysis_error saveSong(songanalysis_struct *sa, const songanalysis_filenames_struct *names,
                            const songanalysis_options_struct &options, songanalysis_fileSet *files) {
    std::array<char, SONGANALYSIS_COMMENT_SIZE> comment{};
    songanalysis_makeComment(comment, "", songanalysis_commentOs(), options.commandLine);
    std::printf("SA comment = %s\n", comment.data());
    const songanalysis_error e =
        songanalysis_saveResultsAside(sa, names, options.wfvResolutionMs, options.wfvScale, options.wfpScale,
                                      options.wfpSize, comment.data(), SONGANALYSIS_COMMENT_SIZE, files);
    if (e != SONGANALYSIS_ERROR_NOERROR) {
        std::printf("\n *** Error saving results (err=%d) ***\n", e);
        reportFailure(names->aud_path, "its analysis files could not be written (err=%d)", e);
        return e;
    }
    if (!files->commit()) {
        std::printf("\n *** Error saving results (err=%d) ***\n", SONGANALYSIS_ERROR_FILEERROR);
        reportFailure(names->aud_path, "its analysis files could not be put in place (%s)",
                      std::strerror(errno));
        return SONGANALYSIS_ERROR_FILEERROR;
    }
    if (options.printInfo == 1) songanalysis_printSummary(sa, comment.data());
    return e;
}

// Checks the saved files and loads them back into the (closed) record.
void checkSavedFiles(songanalysis_struct *sa, const songanalysis_filenames_struct *names) {
    songanalysis_error e =
        songanalysis_validate(names->sar_path, names->sek_path, names->wfv_path, names->aud_path);
    if (e == SONGANALYSIS_ERROR_NOERROR)
        e = songanalysis_openAndLoadResults(sa, names->sar_path, names->wfv_path);
    if (e != SONGANALYSIS_ERROR_NOERROR) std::printf("WARNING output files may be invalid (err=%d)\n", e);
}

// Why the analysis pass cannot give a song, or NOERROR: what it read is a song worth saving.
songanalysis_error judgeDecode(const char *audioFileName, const songanalysis_feedResult &fed,
                               u32 damagedBefore, u32 expectedMs, u32 rate) {
    const u64 decodedMs = fed.frames * 1000 / std::max<u32>(rate, 1);
    const u32 damaged = damagedBefore + fed.damagedReads;
    switch (fed.end) {
    case songanalysis_feedEnd::failed:
        return readFailed(audioFileName, fed.lastError, decodedMs);
    case songanalysis_feedEnd::stalled:
        reportFailure(audioFileName, "is damaged: decoding stopped moving after %.1f s (%u damaged reads)",
                      seconds(decodedMs), damaged);
        return SONGANALYSIS_ERROR_FILECORRUPTED;
    default:
        break;
    }
    if (decodedMs == 0) {
        reportFailure(audioFileName, "is damaged: no audio could be decoded from it (%u damaged reads)",
                      damaged);
        return SONGANALYSIS_ERROR_FILECORRUPTED;
    }
    if (!songanalysis_decodeUsable(decodedMs, expectedMs, damaged)) {
        reportFailure(audioFileName, "is damaged: %.1f s of its %.1f s could be decoded (%u damaged reads)",
                      seconds(decodedMs), seconds(expectedMs), damaged);
        return SONGANALYSIS_ERROR_FILECORRUPTED;
    }
    if (damaged > 0)
        std::printf("\n[sa] %u damaged reads passed over, %.1f s decoded\n", damaged, seconds(decodedMs));
    return SONGANALYSIS_ERROR_NOERROR;
}

struct Run {
    const char *audioFileName;
    const songanalysis_filenames_struct *names;
    songanalysis_struct *sa_;
    const volatile int *quit;
    songanalysis_results_callback cbSendResults;
    const songanalysis_options_struct &options;
    songanalysis_fileSet *files; // the seek-table file written aside, and then the save's files
    SeekPass seekPass;
};

// Pass two: the analysis of every block, then the finish, the save and the hand-over. A quit
// request ends the run without a finish or a save; *saved tells which.
songanalysis_error analyseSong(songanalysis_struct *sa, decoder_struct *d, const Run &run, bool *saved) {
    const songanalysis_options_struct &options = run.options;
    const songanalysis_error opened =
        songanalysis_open(sa, SONGANALYSIS_FEATURE_ALL, static_cast<u32>(d->outputSampleRate),
                          std::max(run.seekPass.durationInMs, d->durationInMs),
                          static_cast<u32>(d->numChannels), options.bpm, SONGANALYSIS_GENRE_DEFAULT, nullptr);
    if (opened != SONGANALYSIS_ERROR_NOERROR) return opened;
    songanalysis_setUserInputMode(sa, static_cast<songanalysis_userinputmode>(options.bpmMode + 1));
    std::printf("\n *** analyzing ***\n");

    // A reader that seeks by itself can be asked to go on where it stopped at the damage.
    songanalysis_resumeAt resume;
    if (d->seekStatus == DECODER_SEEK_NATIVELY_SEEKABLE) {
        const u64 end = songFrames(d);
        resume = [d, end](u64 frame) {
            return (end == 0 || frame < end) &&
                   decoder_setSampleOffset(d, static_cast<s64>(frame)) == DECODER_ERROR_NOERROR;
        };
    }
    const songanalysis_feedResult fed =
        songanalysis_feedBlocks([d](s16 *out, s32 *frames) { return decoder_getSample(d, out, frames); },
                                [sa](const s16 *block) { songanalysis_process(sa, block, sa->frameSize); },
                                sa->frameSize, static_cast<u32>(d->numChannels), run.quit, resume);
    if (fed.end == songanalysis_feedEnd::quit) return SONGANALYSIS_ERROR_NOERROR;
    const u32 expectedMs = std::max(run.seekPass.durationInMs, knownLengthMs(d));
    if (const songanalysis_error e = judgeDecode(run.audioFileName, fed, run.seekPass.damagedReads,
                                                 expectedMs, static_cast<u32>(d->outputSampleRate));
        e != SONGANALYSIS_ERROR_NOERROR)
        return e;

    finishSong(sa, d, options);
    if (const songanalysis_error e = saveSong(sa, run.names, options, run.files);
        e != SONGANALYSIS_ERROR_NOERROR)
        return e;
    *saved = true;
    if (run.sa_ != nullptr) {
        std::memcpy(run.sa_, sa, sizeof(songanalysis_struct));
        run.sa_->private_ = 0;
    }
    if (run.cbSendResults != nullptr) run.cbSendResults(sa);
    std::printf("done.\n");
    return SONGANALYSIS_ERROR_NOERROR;
}

} // namespace

songanalysis_error songanalysis_processFile(const char *audioFileName,
                                            const songanalysis_filenames_struct *resultFileNames,
                                            songanalysis_quality q, songanalysis_struct *sa_,
                                            const volatile int *quit,
                                            songanalysis_results_callback cbSendResults,
                                            const songanalysis_options_struct *options) {
    if (quitRequested(quit)) return SONGANALYSIS_ERROR_NOERROR;
    const songanalysis_options_struct opts = options != nullptr ? *options : songanalysis_defaultOptions();
    std::printf("\n ********** songanalysis_processFile ******************** \n");
    if (resultFileNames == nullptr || resultFileNames->sek_path == nullptr)
        return SONGANALYSIS_ERROR_FILEERROR;
    if (audioFileName == nullptr) audioFileName = "";

    Record sa = makeRecord(q);
    if (sa == nullptr) {
        std::printf("\n *** Error initializing SA ***\n");
        return SONGANALYSIS_ERROR_OUTOFMEMORY;
    }
    // The seek table is written aside and only put in place, sealed and with the save's other
    // files, by a run that saves: a failed or stopped run leaves none, and a folder that cannot
    // be written is known before any decoding.
    songanalysis_fileSet files;
    const songanalysis_atomicFile *sek = files.add(resultFileNames->sek_path, resultFileNames->folder_fd);
    if (sek->get() == nullptr) {
        reportFailure(audioFileName, "no file can be written beside '%s' (%s)", resultFileNames->sek_path,
                      std::strerror(errno));
        return SONGANALYSIS_ERROR_FILEERROR;
    }
    const u32 blockFrames = sa->frameSize;
    const SeekPass seekPass = buildSeekTable(audioFileName, sek->tempPath().c_str(), blockFrames, quit);
    if (seekPass.error != SONGANALYSIS_ERROR_NOERROR) return seekPass.error;

    bool saved = false;
    if (!quitRequested(quit)) {
        Decoder d = makeDecoder(blockFrames);
        if (d == nullptr) return SONGANALYSIS_ERROR_FILEERROR;
        const decoder_error opened =
            decoder_open(d.get(), audioFileName, DECODER_MODE_DECODE, nullptr, 0, SRC_QUALITY_LOW);
        if (opened != DECODER_ERROR_NOERROR) return openFailed(audioFileName, opened, false);
        const Run run{audioFileName, resultFileNames, sa_, quit, cbSendResults, opts, &files, seekPass};
        const songanalysis_error e = analyseSong(sa.get(), d.get(), run, &saved);
        if (e != SONGANALYSIS_ERROR_NOERROR) return e;
    }
    songanalysis_close(sa.get());
    // A run cut short saved nothing: files of an earlier run are not this run's to judge.
    if (saved) checkSavedFiles(sa.get(), resultFileNames);
    sa.reset();
    std::printf(quitRequested(quit) ? "\n[sa] QUIT!\n" : "\n[sa] DONE!\n");
    return SONGANALYSIS_ERROR_NOERROR;
}
