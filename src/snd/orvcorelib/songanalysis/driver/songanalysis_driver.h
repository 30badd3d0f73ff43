// The pieces of the whole-file driver (songanalysis_processFile, songanalysis_editResultFile):
// how decoder failures are reported, how the options' anchors and beat edits reach a record,
// how decoded blocks are fed to the analysis, and the comment and summary of a save.
#pragma once

#include "codecs/decoder/decoder.h"
#include "songanalysis/songanalysis.h"

#include <array>
#include <functional>
#include <memory>

// Owns a record: closes it (when open) and destroys it.
struct songanalysis_recordCloser {
    void operator()(songanalysis_struct *sa) const {
        songanalysis_close(sa);
        songanalysis_destroy(sa);
    }
};
using songanalysis_ownedRecord = std::unique_ptr<songanalysis_struct, songanalysis_recordCloser>;

// The analysis error for a decoder that could not open the audio file. Corrupt data only
// counts as a corrupted file at the first open (the seek-table pass); afterwards it is a file
// error like any other.
songanalysis_error songanalysis_decoderOpenError(decoder_error e, bool firstOpen);

// The options' anchors as analysis frames, ascending. The list ends at its first negative
// entry and after 16 entries in any case. Returns the number of anchors in frames.
s32 songanalysis_anchorFrames(const songanalysis_options_struct &options, u32 sampleRate, u32 frameSize,
                              std::array<s32, 16> &frames);

// Adds the options' beatsToAdd and removes their beatsToRemove (each list ends at its first
// entry below 1, after 16 entries in any case). An edit the grid refuses (a full grid) is left
// out.
void songanalysis_applyBeatEdits(songanalysis_struct *sa, const songanalysis_options_struct &options);

// What one decoder read means to a driver that reads a file from its start to its end.
enum class songanalysis_readKind {
    goOn,      // no error
    damaged,   // a damaged frame the reader skipped (CORRUPT, ERROR): read on, as a player does
    endOfFile, // the end of the file
    failed,    // the file cannot be read on (a read error, a decoder in a wrong state)
};

songanalysis_readKind songanalysis_classifyRead(decoder_error e);

// Reads in a row that deliver nothing before a reader counts as one that no longer moves. A
// reader passes over a damaged frame in a few reads; a stretch of garbage takes one read per
// false frame start found in it.
inline constexpr u32 SONGANALYSIS_MAX_IDLE_READS = 1u << 16;

// Reads up to *frames sample frames into out; sets *frames to the number delivered.
using songanalysis_blockReader = std::function<decoder_error(s16 *out, s32 *frames)>;
// Takes one whole block of blockFrames interleaved sample frames.
using songanalysis_blockSink = std::function<void(const s16 *block)>;
// Asks the reader to go on from `frame` (counted from the start of the song) after damage that
// cost a read with nothing delivered. Returns false when it cannot: the frame lies past the
// song's end, or the reader cannot seek.
using songanalysis_resumeAt = std::function<bool(u64 frame)>;

// The largest step past damage that a resumed reader is asked to make at once.
inline constexpr u32 SONGANALYSIS_MAX_RESUME_STEP = 1u << 16;

enum class songanalysis_feedEnd {
    endOfFile, // the reader reported the end of the file, or damage reached it
    failed,    // the reader reported an error it cannot read on from
    quit,      // the quit flag read 1 after a block
    stalled,   // SONGANALYSIS_MAX_IDLE_READS reads in a row delivered nothing
};

struct songanalysis_feedResult {
    songanalysis_feedEnd end;
    decoder_error lastError; // the reader's last result
    u32 blocks;              // blocks handed to the sink, silent ones included
    u64 frames;              // frames the reader delivered
    u32 damagedReads;        // reads that reported damage
};

// Reads blocks of blockFrames frames of `channels` samples and hands each to the sink, reading
// on past damage, until the reader reports the end of the file or an error it cannot read on
// from, stalls, or *quit reads 1 after a block. A short block is handed on with its missing
// frames silent; a read that delivers nothing is not handed on. quit may be null.
// With resume, a damaged read that delivered nothing asks the reader to go on where the blocks
// handed on end; when the reader fails there again it is asked to go on further (one block,
// then twice as far each time, at most SONGANALYSIS_MAX_RESUME_STEP frames), and the frames
// stepped over reach the sink as silence, so every later block keeps its time in the song. A
// step the reader refuses ends the feed as the end of the file; a read that reports
// DECODER_ERROR_OUTOFRANGE after a step (the reader could not go on there) counts as damage.
songanalysis_feedResult songanalysis_feedBlocks(const songanalysis_blockReader &read,
                                                const songanalysis_blockSink &sink, u32 blockFrames,
                                                u32 channels, const volatile int *quit,
                                                const songanalysis_resumeAt &resume = {});

// Damaged songs shorter than this are not worth an analysis, whatever their length claims.
inline constexpr u32 SONGANALYSIS_MIN_DAMAGED_MS = 1000;

// Returns: true when a decode gave a song worth analysing: some audio (a file of a header
// alone claims nothing and holds nothing), at least half of expectedMs (the length the
// container claims, 0 when unknown) and, when the reader reported damage, at least
// SONGANALYSIS_MIN_DAMAGED_MS. A reader may pass over garbage without a word, so the length
// tells too.
bool songanalysis_decodeUsable(u64 decodedMs, u32 expectedMs, u32 damagedReads);

// The analysis error for a read the decoder cannot go on from. A read error is the drive's
// (a file error) and a lack of memory the unit's; whatever else stops a decoder in the middle
// of a file (a position it cannot reach, a format that changes) comes from the file's
// content: a damaged file, unless the decoder names an unsupported part of it.
songanalysis_error songanalysis_readError(decoder_error e);

inline constexpr u32 SONGANALYSIS_COMMENT_SIZE = 1024;

// The comment stored with a save: prefix, "time = " with the current UTC time as asctime
// writes it (newline included), the system name of this build (or the one given),
// " options =" and the command line (nothing for null). Always NUL-terminated; the rest of
// the buffer is zero.
void songanalysis_makeComment(std::array<char, SONGANALYSIS_COMMENT_SIZE> &comment, const char *prefix,
                              const char *os, const char *commandLine);

// The system name this build writes into its comments.
const char *songanalysis_commentOs();

// Prints the summary of a saved record (length, bit rate, tempo, comment).
void songanalysis_printSummary(const songanalysis_struct *sa, const char *comment);
