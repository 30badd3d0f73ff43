// The whole-file driver's pieces on their own: decoder failures as analysis errors, the
// options' anchors and beat edits, the block feed against scripted readers, and the comment.
#include "snd/orvcorelib/songanalysis/record/analysis_support.h"

#include "songanalysis/driver/songanalysis_driver.h"
#include "songanalysis/record/songanalysis_handle.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace satest;

// The flag tells a file's first open from a later one: corrupt data on the first open is a
// corrupted file, and on a later open it is a file error. Codes from -11 down to -20 fall back to
// the generic format error, while -10 and -21, just outside that range, become file errors. The
// specific unsupported codes keep their own errors.
TEST(DriverParts, DecoderOpenFailuresBecomeAnalysisErrors) {
    struct Case {
        decoder_error in;
        bool firstOpen;
        songanalysis_error out;
    };
    const Case cases[] = {
        {DECODER_ERROR_NOTSUPPORTED_NUMCHANS, true, SONGANALYSIS_ERROR_NOTSUPPORTED_NUMCHANS},
        {DECODER_ERROR_NOTSUPPORTED_BITRATE, false, SONGANALYSIS_ERROR_NOTSUPPORTED_BITRATE},
        {DECODER_ERROR_NOTSUPPORTED_SAMPLERATE, true, SONGANALYSIS_ERROR_NOTSUPPORTED_SAMPLERATE},
        {DECODER_ERROR_NOTSUPPORTED_FILEFORMAT, false, SONGANALYSIS_ERROR_NOTSUPPORTED_FILEFORMAT},
        {DECODER_ERROR_NOTSUPPORTED_CODECS, true, SONGANALYSIS_ERROR_NOTSUPPORTED_CODECS},
        {DECODER_ERROR_CORRUPT, true, SONGANALYSIS_ERROR_FILECORRUPTED},
        {DECODER_ERROR_CORRUPT, false, SONGANALYSIS_ERROR_FILEERROR},
        {DECODER_ERROR_NOTSUPPORTED, true, SONGANALYSIS_ERROR_FILEFORMAT}, // -11, the range's top
        {static_cast<decoder_error>(-20), false, SONGANALYSIS_ERROR_FILEFORMAT},
        {DECODER_ERROR_NOTSEEKABLE, true, SONGANALYSIS_ERROR_FILEERROR}, // -21, just outside
        {static_cast<decoder_error>(-10), true, SONGANALYSIS_ERROR_FILEERROR},
        {DECODER_ERROR_OPENFILEFAILED, true, SONGANALYSIS_ERROR_FILEERROR},
        {DECODER_ERROR_READERROR, false, SONGANALYSIS_ERROR_FILEERROR},
        {DECODER_ERROR_OUTOFMEMORY, true, SONGANALYSIS_ERROR_FILEERROR},
        {DECODER_ERROR_ERROR, false, SONGANALYSIS_ERROR_FILEERROR},
    };
    for (const Case &c : cases)
        EXPECT_EQ(songanalysis_decoderOpenError(c.in, c.firstOpen), c.out)
            << c.in << " first " << c.firstOpen;
}

// Copies the anchors into the front of the array. The entries behind them keep their defaults,
// which the empty case shows add no anchor.
songanalysis_options_struct optionsWithAnchors(const std::vector<s32> &anchors) {
    songanalysis_options_struct o = songanalysis_defaultOptions();
    std::copy(anchors.begin(), anchors.end(), o.anchor);
    return o;
}

// A time becomes frame ms*11025/256/1000, rounded to the nearest. For example, 500 ms is 21.53, so
// 22; 1010 ms is 43.49, so 43; and 1011 ms is 43.54, so 44. Zero is a valid anchor here, unlike in
// the beat edits.
TEST(DriverParts, AnchorsBecomeSortedFramesUpToTheFirstNegativeEntry) {
    // At 11025 Hz and 256-sample frames one frame lasts 23.22 ms.
    struct Case {
        const char *name;
        std::vector<s32> anchors;
        std::vector<s32> frames;
    };
    const Case cases[] = {
        {"empty list", {}, {}},
        {"one at the start", {0}, {0}},
        {"rounded to the nearest frame", {500, 1000, 1010, 1011}, {22, 43, 43, 44}},
        {"sorted", {3000, 1000, 2000}, {43, 86, 129}},
        {"the list ends at the first negative entry", {1000, 2000, -1, 500}, {43, 86}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::array<s32, 16> frames{};
        // The return value is how many of the 16 slots were filled; slots past it are not
        // compared.
        const s32 n = songanalysis_anchorFrames(optionsWithAnchors(c.anchors), 11025, 256, frames);
        EXPECT_EQ(std::vector<s32>(frames.begin(), frames.begin() + n), c.frames);
    }
}

TEST(DriverParts, SixteenAnchorsAreAllTakenAndNothingBehindThem) {
    songanalysis_options_struct o = songanalysis_defaultOptions();
    // Anchors of 16000 down to 1000 ms sort to frames 43 up to 689, since 16000 ms is 689.06
    // frames.
    for (s32 i = 0; i < 16; ++i) o.anchor[i] = 1000 * (16 - i);
    // The entry right behind the anchors: read as a 17th anchor it would sort first.
    o.beatsToAdd[0] = 100;
    std::array<s32, 16> frames{};
    ASSERT_EQ(songanalysis_anchorFrames(o, 11025, 256, frames), 16);
    // The beat-add entry of 100 ms would be frame 4 and would sort first, so frame 43 in front
    // shows that it was not read as an anchor.
    EXPECT_EQ(frames[0], 43);
    EXPECT_EQ(frames[15], 689);
    EXPECT_TRUE(std::is_sorted(frames.begin(), frames.end()));
}

// A record of loaded results whose beat grid holds the given positions in ms.
Record recordWithBeats(const std::vector<u32> &beatsMs) {
    // Opened with the beats feature alone; a failed open shows up here rather than later as wrong
    // beats.
    auto sa = makeRecord();
    EXPECT_EQ(songanalysis_openForResults(sa.get(), SONGANALYSIS_FEATURE_BEATS, orv::kAnalysisSampleRate,
                                          300000, 2, 120.0f, SONGANALYSIS_GENRE_DEFAULT, nullptr),
              SONGANALYSIS_ERROR_NOERROR);
    songanalysis_setBeats(sa.get(), beatsMs.data(), static_cast<u32>(beatsMs.size()));
    sa->beatsPerMinute = 120.0f;
    return sa;
}

std::vector<u32> beatsMs(const songanalysis_struct *sa) {
    // Sized to the beat count first, then filled from index 0, so the vector holds every beat in
    // ms.
    std::vector<u32> out(songanalysis_getNumberOfBeats(sa));
    songanalysis_getBeats(sa, out.data(), 0, static_cast<u32>(out.size()));
    return out;
}

// Each list is read up to its first entry below one, so both 0 and negative values end it. Added
// beats land in order among the existing ones, and a removal that matches no beat is ignored.
TEST(DriverParts, BeatEditsTakeEachListUpToItsFirstEntryBelowOne) {
    struct Case {
        const char *name;
        std::vector<s32> add, remove;
        std::vector<u32> expected; // in whole grid steps of 500 ms, given as ms
    };
    const Case cases[] = {
        {"none", {}, {}, {500, 1000, 1500, 2000}},
        {"add one", {750}, {}, {500, 750, 1000, 1500, 2000}},
        {"remove one", {}, {1500}, {500, 1000, 2000}},
        {"add and remove", {2500}, {500}, {1000, 1500, 2000, 2500}},
        {"0 ends the added list", {750, 0, 1250}, {}, {500, 750, 1000, 1500, 2000}},
        {"a negative entry ends the removed list", {}, {1000, -1, 2000}, {500, 1500, 2000}},
        {"removing what is not there changes nothing", {}, {1234}, {500, 1000, 1500, 2000}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto sa = recordWithBeats({500, 1000, 1500, 2000});
        songanalysis_options_struct o = songanalysis_defaultOptions();
        std::copy(c.add.begin(), c.add.end(), o.beatsToAdd);
        std::copy(c.remove.begin(), c.remove.end(), o.beatsToRemove);
        songanalysis_applyBeatEdits(sa.get(), o);
        std::vector<u32> expectedFrames;
        // Both sides are compared as frames, so a beat matches when it lands on the same frame,
        // whatever ms value it reads back as.
        for (u32 m : c.expected) expectedFrames.push_back(songanalysis_msToFrame(sa.get(), m));
        std::vector<u32> gotFrames;
        for (u32 m : beatsMs(sa.get())) gotFrames.push_back(songanalysis_msToFrame(sa.get(), m));
        EXPECT_EQ(gotFrames, expectedFrames);
    }
}

TEST(DriverParts, SixteenAddedBeatsAndNotTheEntryBehindThem) {
    auto sa = recordWithBeats({});
    songanalysis_options_struct o = songanalysis_defaultOptions();
    // Sixteen additions from 1000 to 8500 ms fill the add list to its end.
    for (s32 i = 0; i < 16; ++i) o.beatsToAdd[i] = 1000 + 500 * i;
    // Read as a 17th beat to add, this would add a beat instead of removing nothing.
    o.beatsToRemove[0] = 20000;
    songanalysis_applyBeatEdits(sa.get(), o);
    // Exactly 16 beats shows that every addition was taken and that the remove entry behind the
    // list was not read as a 17th.
    EXPECT_EQ(songanalysis_getNumberOfBeats(sa.get()), 16u);
}

// ---------------------------------------------------------------------------------------
// The block feed

// One read of a scripted reader: `frames` frames of `value` written, `error` returned.
struct Read {
    // The frame count the reader reports. The stub writes at most one block, so this count may
    // exceed the block or be negative.
    s32 frames;
    s16 value;
    decoder_error error;
};

// What one block handed to the sink must hold: `frames` frames of `value`, then silence.
struct Block {
    s32 frames;
    s16 value;
};

struct FeedCase {
    const char *name;
    u32 channels;
    std::vector<Read> script;
    // The sink sets the quit flag once this many blocks have been seen. 0 never matches, since the
    // count is at least 1 when it is checked.
    u32 quitAfterBlocks; // 0: never
    songanalysis_feedEnd end;
    decoder_error lastError;
    std::vector<Block> blocks;
    // How many reads the feed is expected to count as damaged.
    u32 damagedReads;
};

// Frames per block. The scripted reader checks that every request asks for exactly this many, even
// after a short read.
constexpr u32 kBlock = 8;
// Returned once the script is used up: a feed that read on past its end is told by this.
constexpr decoder_error kPastTheScript = DECODER_ERROR_NOTIMPLEMENTED;

void runFeedCase(const FeedCase &c) {
    SCOPED_TRACE(c.name);
    size_t next = 0;
    const songanalysis_blockReader read = [&](s16 *out, s32 *frames) {
        EXPECT_EQ(*frames, static_cast<s32>(kBlock));
        if (next == c.script.size()) {
            *frames = 0;
            return kPastTheScript;
        }
        const Read &r = c.script[next++];
        // Only up to one block is written, so a claim of 1000 or -5 frames cannot write outside
        // the buffer, while the raw claim still reaches the feed.
        const s32 written = std::clamp<s32>(r.frames, 0, kBlock);
        std::fill(out, out + static_cast<ptrdiff_t>(written) * c.channels, r.value);
        *frames = r.frames; // may claim more than asked, or a negative count
        return r.error;
    };
    std::vector<std::vector<s16>> seen;
    // Passed to the feed by address and raised by the sink from inside the feed's loop. The quit
    // case gets only 2 of 3 blocks, so the flag is looked at after each block.
    volatile int quit = 0;
    const songanalysis_blockSink sink = [&](const s16 *block) {
        // Each block is copied whole, with channels interleaved, so the padding past the delivered
        // frames is compared too.
        seen.emplace_back(block, block + kBlock * c.channels);
        if (seen.size() == c.quitAfterBlocks) quit = 1;
    };
    const songanalysis_feedResult r = songanalysis_feedBlocks(read, sink, kBlock, c.channels, &quit);
    EXPECT_EQ(r.end, c.end);
    EXPECT_EQ(r.lastError, c.lastError);
    EXPECT_EQ(r.blocks, c.blocks.size());
    EXPECT_EQ(r.damagedReads, c.damagedReads);
    // Only delivered frames count toward r.frames, not the silence that pads a short block: 8 and
    // 3 make 11.
    u64 frames = 0;
    for (const Block &b : c.blocks) frames += static_cast<u64>(b.frames);
    EXPECT_EQ(r.frames, frames);
    ASSERT_EQ(seen.size(), c.blocks.size());
    for (size_t b = 0; b < seen.size(); ++b) {
        // A block holds its delivered frames first and zeros after them, across all channels.
        std::vector<s16> expected(kBlock * c.channels, 0);
        std::fill_n(expected.begin(), c.blocks[b].frames * c.channels, c.blocks[b].value);
        EXPECT_EQ(seen[b], expected) << "block " << b;
    }
}

// The cases pin down these rules. A read with frames hands over one block, even when it is short
// or ends the file. A read with no frames and no failure hands over nothing, and the feed goes on.
// Damaged reads are counted and passed over, and the frames delivered with them are kept. Any
// other error ends the feed after its frames. Quitting wins over the end of file. A claim larger
// than the block is cut to it, and a negative count means no frames.
TEST(DriverFeed, ScriptedReaders) {
    constexpr auto kOk = DECODER_ERROR_NOERROR;
    constexpr auto kEnd = DECODER_ERROR_ENDOFFILE;
    constexpr auto kCorrupt = DECODER_ERROR_CORRUPT;
    // DECODER_ERROR_ERROR is counted as damage just like DECODER_ERROR_CORRUPT; the damage case
    // counts 3 such reads.
    constexpr auto kDamaged = DECODER_ERROR_ERROR;
    using End = songanalysis_feedEnd;
    // clang-format off
    const FeedCase cases[] = {
        {"whole blocks then the end", 2, {{8, 1, kOk}, {8, 2, kOk}, {0, 3, kEnd}},
         0, End::endOfFile, kEnd, {{8, 1}, {8, 2}}, 0},
        {"a short last block is silent past its frames", 2, {{8, 1, kOk}, {3, 2, kEnd}},
         0, End::endOfFile, kEnd, {{8, 1}, {3, 2}}, 0},
        {"mono", 1, {{8, 1, kOk}, {5, 2, kEnd}},
         0, End::endOfFile, kEnd, {{8, 1}, {5, 2}}, 0},
        {"a short block without an error goes on", 2, {{2, 1, kOk}, {8, 2, kOk}, {1, 3, kEnd}},
         0, End::endOfFile, kEnd, {{2, 1}, {8, 2}, {1, 3}}, 0},
        {"a read that delivers nothing and reports nothing goes on", 2,
         {{8, 1, kOk}, {0, 2, kOk}, {8, 3, kOk}, {0, 0, kEnd}},
         0, End::endOfFile, kEnd, {{8, 1}, {8, 3}}, 0},
        {"damage is read past, its frames kept", 2,
         {{8, 1, kOk}, {4, 2, kCorrupt}, {0, 0, kDamaged}, {8, 3, kOk}, {6, 4, kCorrupt}, {0, 0, kEnd}},
         0, End::endOfFile, kEnd, {{8, 1}, {4, 2}, {8, 3}, {6, 4}}, 3},
        {"a read error ends the feed after its frames", 2, {{8, 1, kOk}, {4, 2, DECODER_ERROR_READERROR}},
         0, End::failed, DECODER_ERROR_READERROR, {{8, 1}, {4, 2}}, 0},
        {"an error that is no damage ends the feed", 2, {{8, 1, kOk}, {0, 0, DECODER_ERROR_NOTOPENED}},
         0, End::failed, DECODER_ERROR_NOTOPENED, {{8, 1}}, 0},
        {"a seek failure without a seek asked for is no damage", 2,
         {{8, 1, kOk}, {0, 0, DECODER_ERROR_OUTOFRANGE}},
         0, End::failed, DECODER_ERROR_OUTOFRANGE, {{8, 1}}, 0},
        {"quit after a block", 2, {{8, 1, kOk}, {8, 2, kOk}, {8, 3, kOk}},
         2, End::quit, kOk, {{8, 1}, {8, 2}}, 0},
        {"quit on the last block wins over the end", 2, {{8, 1, kOk}, {3, 2, kEnd}},
         2, End::quit, kEnd, {{8, 1}, {3, 2}}, 0},
        {"a claim of more frames than asked is cut to the block", 2, {{1000, 1, kOk}, {0, 0, kEnd}},
         0, End::endOfFile, kEnd, {{8, 1}}, 0},
        {"a negative count is nothing", 2, {{8, 1, kOk}, {-5, 2, kEnd}},
         0, End::endOfFile, kEnd, {{8, 1}}, 0},
    };
    // clang-format on
    for (const FeedCase &c : cases) runFeedCase(c);
}

// A reader that only returns empty reads ends the feed as stalled after
// SONGANALYSIS_MAX_IDLE_READS of them. Those reads count as damaged only when they report
// corruption. A null quit pointer is accepted.
TEST(DriverFeed, AReaderThatNoLongerMovesEndsTheFeed) {
    struct Case {
        const char *name;
        decoder_error error;
        u32 damaged;
    };
    const Case cases[] = {
        {"damage without end", DECODER_ERROR_CORRUPT, SONGANALYSIS_MAX_IDLE_READS},
        {"nothing and no word", DECODER_ERROR_NOERROR, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        u32 reads = 0;
        const songanalysis_blockReader read = [&](s16 *out, s32 *frames) {
            // One good block, then reads that never deliver again.
            *frames = reads++ == 0 ? *frames : 0;
            // Samples are written even on empty reads, so only the reported count decides what
            // reaches the sink; the one block seen is the first.
            std::fill_n(out, 2 * kBlock, s16{7});
            return reads == 1 ? DECODER_ERROR_NOERROR : c.error;
        };
        u32 blocks = 0;
        const songanalysis_feedResult r = songanalysis_feedBlocks(
            read, [&](const s16 *) { ++blocks; }, kBlock, 2, nullptr);
        EXPECT_EQ(r.end, songanalysis_feedEnd::stalled);
        EXPECT_EQ(reads, SONGANALYSIS_MAX_IDLE_READS + 1);
        EXPECT_EQ(blocks, 1u);
        EXPECT_EQ(r.damagedReads, c.damaged);
    }
}

// A song of `length` frames whose frames [damageFrom, damageTo) cannot be decoded: a read that
// reaches them reports DECODER_ERROR_ERROR with nothing, and a reader that stops at damage
// (as a FLAC reader may) then reports it again until a seek. A seek into the damage fails at
// the next read with DECODER_ERROR_OUTOFRANGE. Each frame holds its own number plus one.
struct DamagedFeed {
    DamagedFeed(u64 length_, u64 damageFrom_, u64 damageTo_, bool stopsAtDamage_)
        : length(length_), damageFrom(damageFrom_), damageTo(damageTo_), stopsAtDamage(stopsAtDamage_) {}

    u64 length, damageFrom, damageTo;
    bool stopsAtDamage;
    // The next frame to deliver. It moves only on reads, including the jump past damage, and on an
    // applied seek.
    u64 pos = 0;
    bool stopped = false;
    // resume only records the target, and the seek is applied at the next read. A target inside
    // the damage therefore fails there, with DECODER_ERROR_OUTOFRANGE, rather than in resume.
    bool seekPending = false;
    u64 seekTo = 0;
    // Every frame resume was asked for, refused ones included.
    std::vector<u64> seeks;

    // Adding one keeps every frame's value above 0, so silence from the feed is never mistaken for
    // song; the modulo keeps the value inside s16.
    static s16 valueOf(u64 frame) { return static_cast<s16>(frame % 30000 + 1); }
    bool damaged(u64 frame) const { return frame >= damageFrom && frame < damageTo; }

    // Each read stops at damageFrom, so a read never mixes good and damaged frames. The read that
    // reaches the last frame reports the end together with its frames.
    decoder_error read(s16 *out, s32 *frames) {
        const u64 wanted = static_cast<u64>(*frames);
        *frames = 0;
        if (seekPending) {
            seekPending = false;
            if (damaged(seekTo)) return DECODER_ERROR_OUTOFRANGE;
            pos = seekTo;
            stopped = false;
        }
        if (stopped) return DECODER_ERROR_ERROR;
        if (pos >= length) return DECODER_ERROR_ENDOFFILE;
        if (damaged(pos)) {
            if (stopsAtDamage) {
                stopped = true;
            } else {
                // A reader that reads on jumps past the damage by itself, but it still reports the
                // damaged read with no frames.
                pos = damageTo;
            }
            return DECODER_ERROR_ERROR;
        }
        u64 n = std::min(wanted, length - pos);
        if (pos < damageFrom) n = std::min(n, damageFrom - pos);
        for (u64 i = 0; i < n; ++i) out[2 * i] = out[2 * i + 1] = valueOf(pos + i);
        pos += n;
        *frames = static_cast<s32>(n);
        return pos >= length ? DECODER_ERROR_ENDOFFILE : DECODER_ERROR_NOERROR;
    }
    bool resume(u64 frame) {
        seeks.push_back(frame);
        // A target at or past the end is refused and leaves no seek pending.
        if (frame >= length) return false;
        seekPending = true;
        seekTo = frame;
        return true;
    }
};

// Trace of the first case: the blocks at 0 and 8 are whole, and the read at 16 gives 4 frames
// before the damage and is handed over as a whole block. The damaged read at 20 makes the feed ask
// for 24, then 32 one block further, then 48 two blocks further. Each refused place is handed over
// as a silent block. The result is 10 blocks and 8+8+4+32 = 52 decoded frames.
TEST(DriverFeed, AReaderThatCanSeekGoesOnPastDamageAndEveryBlockKeepsItsTime) {
    struct Case {
        const char *name;
        DamagedFeed song;
        std::vector<u64> seeks;   // the places the reader is asked to go on from
        u64 silentFrom, silentTo; // the frames the sink gets as silence
        u32 blocks;
        u64 decoded;
    };
    const Case cases[] = {
        // The short block before the damage counts whole: the first request is at frame 24,
        // inside the damage, then one block further, then two.
        {"a reader that stops at damage", {80, 20, 45, true}, {24, 32, 48}, 20, 48, 10, 52},
        {"damage on a block boundary", {80, 24, 30, true}, {24, 32}, 24, 32, 10, 72},
        {"a reader that reads on by itself is asked to go on at the damage",
         {80, 20, 45, false},
         {24, 32, 48},
         20,
         48,
         10,
         52},
        // The step past the end is refused: the song ends with the last step taken.
        {"damage up to the end ends the song there", {40, 20, 40, true}, {24, 32, 48}, 20, 32, 4, 20},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DamagedFeed song = c.song;
        std::vector<s16> heard;
        const songanalysis_feedResult r =
            songanalysis_feedBlocks([&](s16 *out, s32 *frames) { return song.read(out, frames); },
                                    [&](const s16 *block) {
                                        for (u32 i = 0; i < kBlock; ++i) {
                                            EXPECT_EQ(block[2 * i], block[2 * i + 1]);
                                            heard.push_back(block[2 * i]);
                                        }
                                    },
                                    kBlock, 2, nullptr, [&](u64 frame) { return song.resume(frame); });
        EXPECT_EQ(r.end, songanalysis_feedEnd::endOfFile);
        EXPECT_EQ(song.seeks, c.seeks);
        EXPECT_EQ(r.blocks, c.blocks);
        // Every block, silent ones included, is a full block of frames, so frame numbers line up
        // with the song's own.
        ASSERT_EQ(heard.size(), size_t{c.blocks} * kBlock);
        for (u64 f = 0; f < heard.size(); ++f) {
            const bool silent = (f >= c.silentFrom && f < c.silentTo) || f >= song.length;
            EXPECT_EQ(heard[f], silent ? 0 : DamagedFeed::valueOf(f)) << "frame " << f;
        }
        EXPECT_EQ(r.frames, c.decoded);
        EXPECT_GT(r.damagedReads, 0u);
    }
}

TEST(DriverFeed, StepsPastDamageDoubleUpToTheirLimit) {
    // A long damaged stretch: the requests step one block, then twice as far each time.
    const u64 damageTo = 3 * u64{SONGANALYSIS_MAX_RESUME_STEP};
    DamagedFeed song{damageTo + 2 * u64{SONGANALYSIS_MAX_RESUME_STEP}, 0, damageTo, true};
    const songanalysis_feedResult r = songanalysis_feedBlocks(
        [&](s16 *out, s32 *frames) { return song.read(out, frames); }, [](const s16 *) {}, kBlock, 2, nullptr,
        [&](u64 frame) { return song.resume(frame); });
    EXPECT_EQ(r.end, songanalysis_feedEnd::endOfFile);
    ASSERT_GE(song.seeks.size(), 3u);
    EXPECT_EQ(song.seeks[0], 0u);
    EXPECT_EQ(song.seeks[1], kBlock);
    // The steps go 8, then 16, so the third place asked for is 24.
    EXPECT_EQ(song.seeks[2], 2u * kBlock + kBlock);
    for (size_t i = 1; i < song.seeks.size(); ++i)
        EXPECT_LE(song.seeks[i] - song.seeks[i - 1], SONGANALYSIS_MAX_RESUME_STEP) << i;
    // The first place past the damage is the last asked for, less than one step beyond it.
    const u64 resumed = song.seeks.back();
    EXPECT_GE(resumed, damageTo);
    EXPECT_LT(resumed - damageTo, SONGANALYSIS_MAX_RESUME_STEP);
    // Frames between the end of the damage and the place resumed at are lost; everything from
    // there to the end is decoded.
    EXPECT_EQ(r.frames, song.length - resumed);
}

// With a known expected length, at least half must be decoded: 10250 of 20500 passes, 10249 fails,
// and 29 of 4000 fails. With none expected, any decoded time passes when there is no damage, but
// with damage at least 1000 ms is needed. Nothing decoded never passes.
TEST(DriverFeed, DecodesWorthAnAnalysis) {
    struct Case {
        u64 decodedMs;
        u32 expectedMs, damagedReads;
        bool usable;
    };
    const Case cases[] = {
        {20000, 20500, 40, true}, {10250, 20500, 3, true}, {10249, 20500, 3, false}, {29, 4000, 0, false},
        {29, 0, 0, true},         {29, 0, 1, false},       {999, 0, 1, false},       {1000, 0, 1, true},
        {500, 900, 0, true},      {0, 0, 0, false}, // a header alone: nothing claimed, nothing there
        {1, 0, 0, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(songanalysis_decodeUsable(c.decodedMs, c.expectedMs, c.damagedReads), c.usable)
            << c.decodedMs << " of " << c.expectedMs << " with " << c.damagedReads;
}

TEST(DriverFeed, ReadsAsTheDriverTakesThem) {
    using Kind = songanalysis_readKind;
    const std::pair<decoder_error, Kind> cases[] = {
        {DECODER_ERROR_NOERROR, Kind::goOn},       {DECODER_ERROR_ENDOFFILE, Kind::endOfFile},
        {DECODER_ERROR_CORRUPT, Kind::damaged},    {DECODER_ERROR_ERROR, Kind::damaged},
        {DECODER_ERROR_READERROR, Kind::failed},   {DECODER_ERROR_NOTOPENED, Kind::failed},
        {DECODER_ERROR_OUTOFRANGE, Kind::failed},  {DECODER_ERROR_NOTSUPPORTED, Kind::failed},
        {DECODER_ERROR_OUTOFMEMORY, Kind::failed},
    };
    // Only the end of file and the two damage codes let the feed go on. Every other code,
    // DECODER_ERROR_OUTOFRANGE among them, is a failure.
    for (const auto &[e, kind] : cases) EXPECT_EQ(songanalysis_classifyRead(e), kind) << e;
}

// Only the drive's failure is a file error: what else stops a decoder in a file comes from
// the file.
TEST(DriverFeed, AReadThatCannotGoOnIsTheDrivesFaultOnlyForAReadError) {
    const std::pair<decoder_error, songanalysis_error> cases[] = {
        {DECODER_ERROR_READERROR, SONGANALYSIS_ERROR_FILEERROR},
        {DECODER_ERROR_OPENFILEFAILED, SONGANALYSIS_ERROR_FILEERROR},
        {DECODER_ERROR_OUTOFMEMORY, SONGANALYSIS_ERROR_OUTOFMEMORY},
        {DECODER_ERROR_NOTSUPPORTED_SAMPLERATE, SONGANALYSIS_ERROR_NOTSUPPORTED_SAMPLERATE},
        {DECODER_ERROR_NOTSUPPORTED_NUMCHANS, SONGANALYSIS_ERROR_NOTSUPPORTED_NUMCHANS},
        {DECODER_ERROR_OUTOFRANGE, SONGANALYSIS_ERROR_FILECORRUPTED}, // a position it cannot reach
        {DECODER_ERROR_NOTSEEKABLE, SONGANALYSIS_ERROR_FILECORRUPTED},
        {DECODER_ERROR_NOTSUPPORTED, SONGANALYSIS_ERROR_FILECORRUPTED},
        {DECODER_ERROR_NOTOPENED, SONGANALYSIS_ERROR_FILECORRUPTED},
    };
    // Out of memory and the two format limits keep their own errors, and read and open failures
    // are file errors. Every other code becomes a corrupted file.
    for (const auto &[e, error] : cases) EXPECT_EQ(songanalysis_readError(e), error) << e;
}

TEST(DriverFeed, BlocksLargerThanTheDecoderDeliversAreRefused) {
    u32 reads = 0;
    const songanalysis_blockReader read = [&](s16 *, s32 *frames) {
        ++reads;
        *frames = 0;
        return DECODER_ERROR_ENDOFFILE;
    };
    // A block one frame larger than kDecoderMaxFrameSize is refused before the reader is called at
    // all.
    const songanalysis_feedResult r = songanalysis_feedBlocks(
        read, [](const s16 *) {}, kDecoderMaxFrameSize + 1, 2, nullptr);
    EXPECT_EQ(r.end, songanalysis_feedEnd::failed);
    EXPECT_EQ(reads, 0u);
}

// ---------------------------------------------------------------------------------------
// The comment of a save

TEST(DriverParts, CommentLayout) {
    struct Case {
        const char *prefix, *os, *commandLine;
        const char *start, *end;
    };
    const Case cases[] = {
        {"", "MAC", " -q 1 song.mp3", "time = ", ", os = MAC, options = -q 1 song.mp3"},
        {"edited ", "Linux", nullptr, "edited time = ", ", os = Linux, options ="},
    };
    for (const Case &c : cases) {
        std::array<char, SONGANALYSIS_COMMENT_SIZE> comment;
        comment.fill('x');
        // The comment is built from the prefix, "time = ", the 25 characters asctime writes, ", os
        // = ", the system name, and ", options =". The command line follows directly and carries
        // its own leading space; a null command line adds nothing.
        songanalysis_makeComment(comment, c.prefix, c.os, c.commandLine);
        const std::string text(comment.data());
        SCOPED_TRACE(text);
        EXPECT_EQ(text.rfind(c.start, 0), 0u);
        ASSERT_GE(text.size(), std::strlen(c.end));
        EXPECT_EQ(text.substr(text.size() - std::strlen(c.end)), c.end);
        // The time as asctime writes it, "Www Mmm dd hh:mm:ss yyyy\n".
        const std::string time = text.substr(std::strlen(c.start), 25);
        EXPECT_EQ(time.size(), 25u);
        EXPECT_EQ(time.back(), '\n');
        EXPECT_EQ(time[13], ':');
        // Filling the buffer with 'x' first shows that every byte after the text is set to zero,
        // not just the terminator.
        EXPECT_TRUE(std::all_of(comment.begin() + static_cast<ptrdiff_t>(text.size()), comment.end(),
                                [](char ch) { return ch == '\0'; }));
    }
}

TEST(DriverParts, ALongCommandLineIsCutToTheCommentBuffer) {
    const std::string longLine(3000, 'a');
    std::array<char, SONGANALYSIS_COMMENT_SIZE> comment;
    songanalysis_makeComment(comment, "", "Linux", longLine.c_str());
    EXPECT_EQ(comment.back(), '\0');
    // The 3000 characters are cut so that the text fills all but the last byte, which holds the
    // terminator.
    EXPECT_EQ(std::strlen(comment.data()), SONGANALYSIS_COMMENT_SIZE - 1);
}

TEST(DriverParts, SystemNameOfThisBuild) {
    // The expected name is chosen by orv::kDeviceConfig: "Linux" when it is set, "MAC" otherwise.
    EXPECT_STREQ(songanalysis_commentOs(), orv::kDeviceConfig ? "Linux" : "MAC");
}

} // namespace
