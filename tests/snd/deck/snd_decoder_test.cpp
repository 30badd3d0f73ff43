// The deck decoder thread: loads and their errors, page decodes (silence, end of file, short
// reads, seek failures), the length reports, the error block, the analysis hand-over and the
// thread's behaviour after a decode error and at shutdown.
#include "snd/deck/deck_fixtures.h"

#include "snd/engine/snd_context.h"
#include "snd/decoder/snd_decoder.h"
#include "snd/decoder/snd_decoder_internal.h"
#include "snd_deck_driver.h"
#include "songanalysis/songanalysis.h"
#include "support/tempdir.h"
#include "sys/dispatch/dispatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <unistd.h>
#include <thread>

namespace {

class Dispatcher : public testing::Environment {
  public:
    void SetUp() override { dispatch_init(); }
    void TearDown() override { dispatch_destroy(); }
};
const auto *const kDispatcher = testing::AddGlobalTestEnvironment(new Dispatcher);

constexpr u16 kBroadcasts[] = {mLoadError};

// One deck with its ring and its decoder thread; the test plays the audio thread.
struct Rig {
    explicit Rig(DeckCode id, long depth = 32) : ring(2 * std::size_t{SND_MAINBUFFER_FRAMES}, 0x5555) {
        deck.id = id;
        deck.buffer.audio = ring.data();
        q = q_create("@dec_test", Q_TYPE_FAST, depth);
        q_register(q, kBroadcasts, 1);
        deck.dctx.deck = &deck;
        deck.dctx.reply_queue = q;
    }
    ~Rig() {
        stop();
        q_unregister(q, kBroadcasts, 1);
        q_destroy(q);
    }
    bool start() { return snd_decoder_init(&deck.dctx) == 0; }
    void stop() { snd_decoder_destroy(&deck.dctx); }
    void post(u16 name, u32 w0 = 0, u32 w1 = 0, u32 w2 = 0) {
        msg m{};
        msg_stuff_sysex(&m, name, deck.id);
        const u32 w[3] = {w0, w1, w2};
        std::memcpy(m.sysex.body.data, w, sizeof w);
        ASSERT_TRUE(snd_decoder_post(&deck.dctx, &m));
    }
    // The next reply named `name` (others are kept in log), waiting at most 20 s.
    bool wait(u16 name, msg *out = nullptr) {
        for (int i = 0; i < 20000; ++i) {
            msg m{};
            while (q_get(q, &m, nullptr, 0) >= 0) {
                log.push_back(m);
                if (msg_get_name(&m) == name) {
                    if (out != nullptr) *out = m;
                    return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    // Loads a song and takes its slot as the audio thread would. Returns the load's error.
    int load(u32 id) {
        post(mLoadCmd, id);
        for (int i = 0; i < 20000; ++i) {
            msg m{};
            while (q_get(q, &m, nullptr, 0) >= 0) {
                log.push_back(m);
                if (msg_get_name(&m) == mLoadSongOK) {
                    snd_decoder_take(&deck);
                    return 0;
                }
                if (msg_get_name(&m) == mLoadError) return m.sysex.body.track_err.err;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return -1000;
    }
    // A page request as the controller and the engine make it; waits until it is done or failed.
    bool request(u32 pos, u32 trg, u32 len) {
        deck.dctx.decode_complete.store(false);
        deck.dctx.request = decode_rq{pos, trg, len};
        snd_decoder_request(&deck.dctx);
        for (int i = 0; i < 20000; ++i) {
            if (deck.dctx.decode_complete.load() || deck.dctx.decode_error.load()) {
                deck.dctx.decode_pending.store(false);
                return deck.dctx.decode_complete.load();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    std::vector<audio16> ring;
    snd_deck deck;
    msgq *q = nullptr;
    std::vector<msg> log;
};

u32 word(const msg &m, int i) {
    u32 w[3];
    std::memcpy(w, m.sysex.body.data, sizeof w);
    return w[i];
}

class SndDecoder : public testing::Test {
  protected:
    void TearDown() override { snddrv::songs_clear(); }
    std::string wav(const std::string &name, const std::vector<audio16> &frames, u32 rate = 44100) {
        const std::string path = dir_.file(name);
        EXPECT_TRUE(decktest::writeWav(path, frames, rate));
        return path;
    }
    orvtest::TempDir dir_;
};

TEST_F(SndDecoder, ALoadOverALoadedSongUnloadsTheOldOneFirst) {
    const std::string a = wav("a.wav", decktest::sine1k(10000));
    snddrv::songs_set({{.id = 1, .audio = a}, {.id = 2, .audio = a}});
    Rig rig(DECK_A);
    ASSERT_TRUE(rig.start());
    ASSERT_EQ(rig.load(1), 0);
    rig.log.clear();
    ASSERT_EQ(rig.load(2), 0);
    ASSERT_EQ(rig.log.size(), 2u);
    EXPECT_EQ(msg_get_name(&rig.log[0]), mUnloadSongOK);
    EXPECT_EQ(word(rig.log[0], 0), 1u);
    EXPECT_EQ(word(rig.log[0], 1), 0u);
    EXPECT_EQ(msg_get_name(&rig.log[1]), mLoadSongOK);
    EXPECT_EQ(word(rig.log[1], 0), 2u);
    // The play-queue entry travels back with the confirmation.
    rig.log.clear();
    rig.post(mLoadCmd, 1, 77);
    msg ok{};
    ASSERT_TRUE(rig.wait(mLoadSongOK, &ok));
    EXPECT_EQ(word(ok, 1), 77u);
}

TEST_F(SndDecoder, AFileAt48kHzLoadsOnAMainDeckAndNotOnASampleDeck) {
    const std::string f = wav("48k.wav", decktest::sine1k(48000, 48000), 48000);
    snddrv::songs_set({{.id = 7, .audio = f}});
    struct Case {
        DeckCode deck;
        int err;
    };
    for (const Case c : {Case{DECK_A, 0}, Case{DECK_S1, DECODER_ERROR_NOTSUPPORTED_SAMPLERATE}}) {
        SCOPED_TRACE(c.deck);
        Rig rig(c.deck);
        ASSERT_TRUE(rig.start());
        EXPECT_EQ(rig.load(7), c.err);
        if (c.err == 0) {
            EXPECT_NEAR(rig.deck.start.duration, 44100u, 2u);
            EXPECT_EQ(rig.deck.dctx.decoder->srcQuality, SRC_QUALITY_LOW); // reopened for the cheaper converter
        } else {
            EXPECT_EQ(word(rig.log.back(), 1), 7u);
        }
    }
}

TEST_F(SndDecoder, MissingRecordsAndEmptyFilesFailTheLoad) {
    const std::string empty = wav("empty.wav", {});
    snddrv::songs_set({{.id = 3, .audio = empty}, {.id = 4, .record = false}, {.id = 5, .audio = dir_.file("none.wav")}});
    struct Case {
        u32 id;
        int err;
        const char *line;
    };
    const Case cases[] = {
        {4, DECODER_ERROR_ERROR, "SND: Deck 0: Error loading song record -- not in database\n"},
        {99, DECODER_ERROR_ERROR, "SND: Deck 0: Error loading song record -- not in database\n"},
        {3, DECODER_ERROR_ERROR, "SND: Deck 0: Song length unknown\n"},
        {5, DECODER_ERROR_OPENFILEFAILED, "SND: Deck 0: Load 5 ERROR=-2\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        Rig rig(DECK_A);
        ASSERT_TRUE(rig.start());
        testing::internal::CaptureStdout();
        const int err = rig.load(c.id);
        std::fflush(stdout);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(err, c.err);
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
        EXPECT_FALSE(snd_decoder_is_song_loaded(&rig.deck.dctx));
    }
}

// A WAV header for 8-bit mono at rate with a data chunk of bytes, the file cut to that size
// (sparse: nothing is written past the header).
std::string craftedWav(const std::string &path, u32 rate, u32 bytes) {
    const auto le = [](u8 *p, u32 v, int n) {
        for (int i = 0; i < n; ++i) p[i] = static_cast<u8>(v >> (8 * i));
    };
    u8 h[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 1, 0};
    le(h + 4, 36 + bytes, 4);
    le(h + 24, rate, 4);
    le(h + 28, rate, 4); // bytes a second
    le(h + 32, 1, 2);    // block
    le(h + 34, 8, 2);    // bits
    std::memcpy(h + 36, "data", 4);
    le(h + 40, bytes, 4);
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return "";
    const bool ok = std::fwrite(h, sizeof h, 1, f) == 1 && ftruncate(fileno(f), 44 + off_t{bytes}) == 0;
    std::fclose(f);
    return ok ? path : "";
}

TEST_F(SndDecoder, LongSongsAreCutAndARateOfZeroFailsTheLoad) {
    // At 11025 Hz each stored frame gives four output frames.
    const std::string under = craftedWav(dir_.file("under.wav"), 11025, 0x1FFF0000);
    const std::string over = craftedWav(dir_.file("over.wav"), 11025, 0x30000000);
    const std::string still = craftedWav(dir_.file("still.wav"), 0, 44100);
    ASSERT_FALSE(under.empty() || over.empty() || still.empty());
    snddrv::songs_set({{.id = 1, .audio = under}, {.id = 2, .audio = over}, {.id = 3, .audio = still}});
    struct Case {
        u32 id;
        int err;
        u32 duration;
    };
    const Case cases[] = {
        {1, 0, 4 * u32{0x1FFF0000}},
        {2, 0, PB_MAX_SONG_LEN},
        {3, DECODER_ERROR_NOTSUPPORTED_SAMPLERATE, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        Rig rig(DECK_A);
        ASSERT_TRUE(rig.start());
        ASSERT_EQ(rig.load(c.id), c.err);
        EXPECT_EQ(snd_decoder_is_song_loaded(&rig.deck.dctx), c.err == 0);
        if (c.err == 0) {
            EXPECT_EQ(rig.deck.start.duration, c.duration);
        }
    }
    // Whatever a codec reports, a rate of 0 gives no length rather than a division by it.
    decoder_struct dec{};
    dec.outputSampleRate = 44100;
    dec.durationInSamples = 44100;
    EXPECT_EQ(snd_decoder_song_length(&dec), 0u);
    dec.sampleRate = 11025;
    EXPECT_EQ(snd_decoder_song_length(&dec), 4u * 44100);
}

TEST_F(SndDecoder, AnMp3WithoutSeekTableLoadsWithJumpsRefused) {
    const std::string w = wav("tone.wav", decktest::sine1k(44100));
    const std::string mp3 = decktest::makeMp3(w, dir_.file("tone.mp3"));
    if (mp3.empty()) GTEST_SKIP() << "lame is missing";
    snddrv::songs_set({{.id = 1, .audio = mp3}, {.id = 2, .audio = mp3, .result = dir_.file("missing.sar")}});
    Rig rig(DECK_A);
    ASSERT_TRUE(rig.start());
    testing::internal::CaptureStdout();
    ASSERT_EQ(rig.load(1), 0);
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("SND: Deck 0: No seek table is available, and on-the-fly seek table generation is not "
                       "implemented.\n"),
              std::string::npos)
        << out;
    EXPECT_FALSE(rig.deck.start.allow_jumps);
    EXPECT_EQ(rig.deck.start.seek_mode, SEEK_BACKWARDS_ONLY);
    // Its result file then fails: the load reports the missing seek table.
    EXPECT_EQ(rig.load(2), DECODER_ERROR_NOTSEEKABLE);
}

// An MP3's analysis, its seek table and result file as the analysis program saves them. Returns
// false when lame is missing or the analysis fails.
bool analyseMp3(const std::string &mp3, const std::string &sek, const std::string &sar, const std::string &wfv) {
    const songanalysis_filenames_struct names{sek.c_str(), sar.c_str(), wfv.c_str(), mp3.c_str()};
    // The analysis reports its progress on standard output: kept out of the test's.
    testing::internal::CaptureStdout();
    const songanalysis_error e =
        songanalysis_processFile(mp3.c_str(), &names, SONGANALYSIS_QUALITY_MID, nullptr, nullptr, nullptr, nullptr);
    testing::internal::GetCapturedStdout();
    return e == SONGANALYSIS_ERROR_NOERROR;
}

// A seek table whose seal does not match its result file, or that is larger than the song's
// frames can need, is not used: the song loads without one (its jumps refused), with a line.
TEST_F(SndDecoder, ASeekTableThatDoesNotFitItsSongIsNotUsed) {
    const std::string w = wav("tone.wav", decktest::sine1k(44100 * 3));
    const std::string mp3 = decktest::makeMp3(w, dir_.file("tone.mp3"));
    if (mp3.empty()) GTEST_SKIP() << "lame is missing";
    const std::string sek = dir_.file("tone.sek"), sar = dir_.file("tone.sar");
    ASSERT_TRUE(analyseMp3(mp3, sek, sar, dir_.file("tone.wfv")));
    const std::vector<unsigned char> sealed = orvtest::readFileBytes(sek);
    ASSERT_GT(sealed.size(), 100u);
    struct Case {
        const char *name;
        std::vector<unsigned char> table;
        bool used;
    };
    std::vector<unsigned char> changed = sealed, grown = sealed;
    changed[60] ^= 0x01; // a frame length of the third block
    grown.resize(std::filesystem::file_size(mp3) * 3);
    for (const Case &c : {Case{"sealed", sealed, true}, Case{"one length changed", changed, false},
                          Case{"larger than the song's frames can need", grown, false}}) {
        SCOPED_TRACE(c.name);
        orvtest::writeFileBytes(sek, c.table);
        snddrv::songs_set({{.id = 1, .audio = mp3, .seek = sek, .result = sar}});
        Rig rig(DECK_A);
        ASSERT_TRUE(rig.start());
        testing::internal::CaptureStdout();
        ASSERT_EQ(rig.load(1), 0);
        std::fflush(stdout);
        const std::string out = testing::internal::GetCapturedStdout();
        const bool refused = out.find("SND: Deck 0: The seek table " + sek + " does not fit the song; it is not used\n") !=
                             std::string::npos;
        EXPECT_EQ(refused, !c.used) << out;
        EXPECT_EQ(rig.deck.start.allow_jumps, c.used);
        EXPECT_EQ(rig.deck.start.seek_mode, c.used ? SEEK_FULL : SEEK_BACKWARDS_ONLY);
    }
}

TEST_F(SndDecoder, PagesOfSilenceAndPastTheEnd) {
    const std::string f = wav("idx.wav", decktest::indexCode(10000));
    snddrv::songs_set({{.id = 1, .audio = f}});
    Rig rig(DECK_A);
    ASSERT_TRUE(rig.start());
    ASSERT_EQ(rig.load(1), 0);
    // Silence: zeros, and the file is not touched (its position stays at the start).
    ASSERT_TRUE(rig.request(PB_DECODE_SILENCE, 4096, 4096));
    for (u32 k = 2 * 4096; k < 2 * 8192; ++k) ASSERT_EQ(rig.ring[k], 0) << k;
    EXPECT_EQ(rig.deck.dctx.decode_offset, 0u);
    // Past the end: what the file has, zeros after it, a forced length report of what it held.
    ASSERT_TRUE(rig.request(8192, 0, 4096));
    for (u32 f2 = 0; f2 < 4096; ++f2) {
        const s64 want = 8192 + f2 < 10000 ? 8192 + f2 : 0;
        ASSERT_EQ(decktest::indexOf(&rig.ring[2 * f2]), want) << f2;
    }
    msg m{};
    ASSERT_TRUE(rig.wait(mSongLengthChanged, &m));
    EXPECT_EQ(m.sysex.body.decode.len, 10000u);
    EXPECT_FALSE(rig.deck.dctx.decode_error.load());
    // A page in the middle reads frame for frame after a seek.
    ASSERT_TRUE(rig.request(1234, 4096, 4096));
    for (u32 f2 = 0; f2 < 4096; ++f2) ASSERT_EQ(decktest::indexOf(&rig.ring[2 * (4096 + f2)]), 1234 + f2);
    // A target outside the main buffer is refused, not written.
    ASSERT_FALSE(rig.request(0, SND_MAINBUFFER_FRAMES - 100, 4096));
    ASSERT_TRUE(rig.wait(mDecodeError, &m));
    EXPECT_EQ(m.sysex.body.err, DECODER_ERROR_OUTOFRANGE);
}

// Reads that deliver fewer frames than asked without saying why.
std::atomic<int> g_short_reads{0};
decoder_error shortRead(decoder_struct *d, audio16 *out, s32 *n) {
    if (g_short_reads.load() > 0) {
        g_short_reads.fetch_sub(1);
        *n /= 2;
    }
    const s32 want = *n;
    const decoder_error e = decoder_getSample(d, out, n);
    return *n == want ? DECODER_ERROR_NOERROR : e;
}

TEST_F(SndDecoder, OneShortReadIsAcceptedTheSecondIsAnError) {
    const std::string f = wav("idx.wav", decktest::indexCode(20000));
    snddrv::songs_set({{.id = 1, .audio = f}});
    struct Case {
        int shorts;
        bool completes;
    };
    for (const Case c : {Case{1, true}, Case{2, false}}) {
        SCOPED_TRACE(c.shorts);
        Rig rig(DECK_A);
        rig.deck.dctx.get_sample = shortRead;
        ASSERT_TRUE(rig.start());
        ASSERT_EQ(rig.load(1), 0);
        g_short_reads = c.shorts;
        testing::internal::CaptureStdout();
        EXPECT_EQ(rig.request(0, 0, 4096), c.completes);
        std::fflush(stdout);
        const std::string out = testing::internal::GetCapturedStdout();
        const bool warned = out.find("Warning: corelib decoder bug -- requested 2048 samples, returned 1024, but no "
                                     "error code.\nChanging error to \"not implemented\".\n") != std::string::npos;
        EXPECT_EQ(warned, !c.completes) << out;
        if (!c.completes) {
            msg m{};
            ASSERT_TRUE(rig.wait(mDecodeError, &m));
            EXPECT_EQ(m.sysex.body.err, DECODER_ERROR_NOTIMPLEMENTED);
        }
    }
}

TEST_F(SndDecoder, ASmallLengthDriftIsReportedAtTheHundredFiftiethCallOnly) {
    Rig rig(DECK_A);
    decoder_struct dec{};
    dec.sampleRate = 44100;
    dec.outputSampleRate = 44100;
    dec.seekStatus = DECODER_SEEK_BACKWARD_SEEKABLE;
    dec.durationInSamples = 100000;
    snd_decoder_context &d = rig.deck.dctx;
    d.decoder = &dec;
    d.prev_duration = 100000;
    d.next_duration_update = 150;
    const auto reports = [&] {
        int n = 0;
        msg m{};
        while (q_get(rig.q, &m, nullptr, 0) >= 0) n += msg_get_name(&m) == mSongLengthChanged;
        return n;
    };
    update_song_duration(&d, false, 0);
    EXPECT_EQ(reports(), 0); // unchanged
    dec.durationInSamples = 101000;
    for (int i = 1; i < 150; ++i) update_song_duration(&d, false, 0);
    EXPECT_EQ(reports(), 0);
    update_song_duration(&d, false, 0);
    EXPECT_EQ(reports(), 1);
    EXPECT_EQ(d.prev_duration, 101000u);
    dec.durationInSamples = 101000 + 22051; // a large change goes at once
    update_song_duration(&d, false, 0);
    EXPECT_EQ(reports(), 1);
    dec.seekStatus = DECODER_SEEK_NATIVELY_SEEKABLE; // exact lengths are never re-reported
    dec.durationInSamples = 500000;
    update_song_duration(&d, false, 0);
    EXPECT_EQ(reports(), 0);
    d.decoder = nullptr;
}

TEST_F(SndDecoder, TheErrorBlockIsExact) {
    snd_decoder_context d;
    decoder_struct dec{};
    dec.mode = 1;
    dec.fileFormatType = FILEFORMAT_TYPE_MP3;
    d.decoder = &dec;
    testing::internal::CaptureStdout();
    snd_decoder_error_report(&d, -21);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "-------------------------------------------------------\n"
              "Decoder error information\n"
              "If this is a bug, please add this information to your bug report:\n"
              "\tError: (-21) Attempted to seek in a file that has no seek table.\n"
              "\tMode: 1\n"
              "\tFile format: mp3\n"
              "\tFile: <<WHAT SONG WERE YOU PLAYING?>>\n"
              "-------------------------------------------------------\n");
    const std::pair<int, const char *> names[] = {{0, "raw"}, {6, ""}, {10, "flac"}, {11, "not supported/unknown"},
                                                  {12, "invalid"}, {-1, "invalid"}};
    for (const auto &[type, name] : names) EXPECT_STREQ(snd_decoder_format_name(type), name);
    d.decoder = nullptr;
}

TEST_F(SndDecoder, AfterADecodeErrorTheThreadWaitsInsteadOfSpinning) {
    const std::string f = wav("a.wav", decktest::sine1k(20000));
    snddrv::songs_set({{.id = 1, .audio = f}});
    Rig rig(DECK_A);
    ASSERT_TRUE(rig.start());
    ASSERT_EQ(rig.load(1), 0);
    rig.post(mSimulateDecodeError);
    msg m{};
    ASSERT_TRUE(rig.wait(mDecodeError, &m));
    EXPECT_EQ(m.sysex.body.err, 0);
    // The engine keeps the request pending (it never clears a deck in error) and wakes it.
    rig.deck.dctx.request = decode_rq{0, 0, 4096};
    rig.deck.dctx.decode_complete.store(false);
    snd_decoder_request(&rig.deck.dctx);
    clockid_t clock{};
    ASSERT_EQ(pthread_getcpuclockid(rig.deck.dctx.thread, &clock), 0);
    const auto cpu = [&] {
        timespec ts{};
        clock_gettime(clock, &ts);
        return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
    };
    const double before = cpu();
    const auto wall = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    for (int i = 0; i < 100; ++i) snd_decoder_wake(&rig.deck.dctx);
    const double ms = cpu() - before;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
    EXPECT_LT(ms / seconds, 10.0);
}

TEST_F(SndDecoder, ShutdownEndsWhileNobodyReadsTheReplies) {
    const std::string f = wav("a.wav", decktest::sine1k(20000));
    snddrv::songs_set({{.id = 1, .audio = f}});
    Rig rig(DECK_A, 1);
    ASSERT_TRUE(rig.start());
    rig.post(mLoadCmd, 1); // its mLoadSongOK fills the reply queue
    for (int i = 0; i < 20000 && !snd_decoder_is_song_loaded(&rig.deck.dctx); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    rig.stop(); // the unload and death notices find no room, and the thread still ends
    EXPECT_FALSE(rig.deck.dctx.running.load());
}

TEST_F(SndDecoder, TheAnalysisObjectIsHandedOverNeverShared) {
    snd_deck deck;
    snd_decoder_context &d = deck.dctx;
    d.deck = &deck;
    // Nothing held or offered: slot 0 is free.
    EXPECT_EQ(snd_decoder_free_slot(&d), 0);
    snd_decoder_offer(&d, 0);
    EXPECT_EQ(snd_decoder_free_slot(&d), 1);
    ASSERT_NE(snd_decoder_take(&deck), nullptr);
    EXPECT_EQ(snd_decoder_held(&d), 0);
    EXPECT_EQ(snd_decoder_take(&deck), nullptr); // taken once only
    snd_decoder_offer(&d, 1);
    // Held 0 and offered 1: the offer is taken back to load into.
    EXPECT_EQ(snd_decoder_free_slot(&d), 1);
    EXPECT_EQ(snd_decoder_take(&deck), nullptr);
    EXPECT_EQ(snd_decoder_held(&d), 0);
    snd_decoder_offer(&d, 1);
    ASSERT_NE(snd_decoder_take(&deck), nullptr);
    EXPECT_EQ(snd_decoder_held(&d), 1);
    EXPECT_EQ(snd_decoder_free_slot(&d), 0); // the one let go by the take
    snd_decoder_let_go(&deck);
    EXPECT_EQ(snd_decoder_held(&d), -1);
    EXPECT_EQ(deck.rt_analysis, nullptr);
}

TEST_F(SndDecoder, ARefreshNeedsAMainDeckAndAnAnalysisRecord) {
    const std::string f = wav("a.wav", decktest::sine1k(20000));
    snddrv::songs_set({{.id = 1, .audio = f}});
    struct Case {
        DeckCode deck;
        const char *line;
    };
    for (const Case c : {Case{DECK_S1, "SND: Deck 2: Load 1 ERROR=-99\n"}, Case{DECK_A, "SND: Deck 0: Load 1 ERROR=-2\n"}}) {
        Rig rig(c.deck);
        ASSERT_TRUE(rig.start());
        ASSERT_EQ(rig.load(1), 0);
        testing::internal::CaptureStdout();
        rig.post(mRefreshOnAnalyzed, 1);
        rig.post(mRefreshOnAnalyzed, 2); // another song: ignored
        rig.post(mUnloadCmd);
        ASSERT_TRUE(rig.wait(mUnloadSongOK));
        std::fflush(stdout);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
        for (const msg &m : rig.log) EXPECT_NE(msg_get_name(&m), mSongAnalysisSet);
    }
}

} // namespace
