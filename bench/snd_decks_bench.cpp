// The decks' work in two parts.
// BM_PageFill/<codec>: one 4096-frame page decoded into the deck's buffer, as the decoder
// thread does per request, for WAV, FLAC, MP3 and M4A files of a 1 kHz tone made at start
// (flac, lame and ffmpeg on PATH), read on in order and after a seek. The MP3 is analysed first,
// as the library does before a deck loads it: its seek table and result file come with it.
// Goal: far below the 15 ms a 6x scratch leaves for a page.
// BM_ProcessDecks/<case>: one period of all seven decks (their decoder threads paced outside
// the timing) with both main decks in keylock at a pitch, with four sample decks, and with
// all six; median, 99th percentile, worst period, and the allocations and minor page faults
// of the timed periods (which must read 0).
#include "snd/deck/deck_fixtures.h"

#include "snd/keylock/snd_keylock.h"
#include "snd/decoder/snd_decoder_internal.h"
#include "snd_deck_driver.h"
#include "songanalysis/songanalysis.h"
#include "support/alloccount.h"
#include "support/tempdir.h"
#include "sys/dispatch/dispatch.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr u32 kPage = 4096;
constexpr u32 kSongFrames = 44100 * 60;

struct Files {
    orvtest::TempDir dir;
    std::string wav, flac, mp3, m4a;
    std::string mp3Seek, mp3Result; // the MP3's analysis: its seek table and result file
    Files() {
        wav = dir.file("tone.wav");
        decktest::writeWav(wav, decktest::sine1k(kSongFrames));
        flac = decktest::makeFlac(wav, dir.file("tone.flac"));
        mp3 = decktest::makeMp3(wav, dir.file("tone.mp3"));
        m4a = decktest::makeAac(wav, dir.file("tone.m4a"));
        if (!mp3.empty()) {
            mp3Seek = dir.file("tone.sek");
            mp3Result = dir.file("tone.sar");
            const std::string waveform = dir.file("tone.wfv");
            const songanalysis_filenames_struct names{mp3Seek.c_str(), mp3Result.c_str(), waveform.c_str(),
                                                      mp3.c_str()};
            // The analysis reports its progress on standard output: kept out of the table.
            std::fflush(stdout);
            const int out = dup(STDOUT_FILENO);
            const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
            if (null >= 0) dup2(null, STDOUT_FILENO);
            const songanalysis_error e = songanalysis_processFile(mp3.c_str(), &names, SONGANALYSIS_QUALITY_MID,
                                                                  nullptr, nullptr, nullptr, nullptr);
            std::fflush(stdout);
            if (out >= 0) dup2(out, STDOUT_FILENO);
            for (int fd : {out, null})
                if (fd >= 0) close(fd);
            if (e != SONGANALYSIS_ERROR_NOERROR) mp3Seek = mp3Result = "";
        }
    }
    // The song as the library hands it to a deck: the audio file with what its analysis left.
    snddrv::Song song(const std::string &path) const {
        if (path == mp3 && !mp3Seek.empty()) return {.id = 1, .audio = path, .seek = mp3Seek, .result = mp3Result};
        return {.id = 1, .audio = path};
    }
};

Files &files() {
    static Files f;
    return f;
}

struct Dispatch {
    Dispatch() { dispatch_init(); }
};

long minorFaults() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return u.ru_minflt;
}

double percentile(const std::vector<double> &sorted, double p) {
    return sorted[static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1))];
}

// A decoder context run on the benchmark's own thread: the thread's objects, a loaded song.
void pageFill(benchmark::State &state, const std::string &path, bool seek) {
    static Dispatch dispatch;
    if (path.empty()) {
        state.SkipWithError("the encoder for this codec is missing");
        return;
    }
    snddrv::songs_set({files().song(path)});
    std::vector<audio16> ring(2 * std::size_t{SND_MAINBUFFER_FRAMES});
    snd_deck deck;
    deck.id = DECK_A;
    deck.buffer.audio = ring.data();
    snd_decoder_context &d = deck.dctx;
    d.deck = &deck;
    d.reply_queue = q_create("@bench_dec", Q_TYPE_FAST, 64);
    d.decoder = decoder_new(44100, 1, 2048);
    for (snd_decoder_slot &s : d.slots)
        s.analysis = songanalysis_new(SONGANALYSIS_QUALITY_CUSTOM, SONGANALYSIS_MODE_ONLINE, 1, 22, 512);
    snd_decoder_do_load(&d, 1, 0);
    if (!snd_decoder_is_song_loaded(&d)) {
        state.SkipWithError("the file did not load");
    } else {
        u32 pos = 0;
        u32 seed = 1;
        for (auto _ : state) {
            if (seek) {
                seed = seed * 1664525u + 1013904223u;
                pos = (seed >> 8) % (kSongFrames - kPage);
            } else if (pos + kPage >= kSongFrames) {
                pos = 0;
            }
            d.decode_complete.store(false);
            snd_decoder_do_decode(&d, decode_rq{pos, 0, kPage});
            if (d.decode_error.load()) {
                state.SkipWithError("decode error (no seeking in this file?)");
                break;
            }
            pos += kPage;
            msg m{};
            while (q_get(d.reply_queue, &m, nullptr, 0) >= 0) {
            }
        }
        state.SetItemsProcessed(state.iterations() * kPage);
    }
    do_unload(&d, 0);
    for (snd_decoder_slot &s : d.slots) songanalysis_destroy(s.analysis);
    d.decoder = decoder_destroy(d.decoder);
    q_destroy(d.reply_queue);
    snddrv::songs_clear();
}

enum class Decks { keylock, samples, all };

void processDecks(benchmark::State &state, Decks which) {
    static Dispatch dispatch;
    snddrv::songs_set({{.id = 1, .audio = files().wav}});
    std::vector<DeckCode> decks;
    if (which != Decks::samples) decks.insert(decks.end(), {DECK_A, DECK_B});
    if (which != Decks::keylock) decks.insert(decks.end(), {DECK_S1, DECK_S2, DECK_S3, DECK_S4});
    std::unique_ptr<snddrv::Driver> drv;
    switch (which) {
    case Decks::keylock: drv = std::make_unique<snddrv::Driver>(std::initializer_list<DeckCode>{DECK_A, DECK_B}); break;
    case Decks::samples:
        drv = std::make_unique<snddrv::Driver>(std::initializer_list<DeckCode>{DECK_S1, DECK_S2, DECK_S3, DECK_S4});
        break;
    case Decks::all:
        drv = std::make_unique<snddrv::Driver>(
            std::initializer_list<DeckCode>{DECK_A, DECK_B, DECK_S1, DECK_S2, DECK_S3, DECK_S4});
        break;
    }
    for (DeckCode d : decks) {
        if (drv->load(d, 1) != 0) {
            state.SkipWithError("load failed");
            return;
        }
        if (d == DECK_A || d == DECK_B) {
            snd_keylock_enable(drv->deck(d).keylock, true);
            drv->deck(d).info.slider_amount = FRAC_ONE + FRAC_ONE / 25;
        }
        drv->play(d);
    }
    drv->lockstep = true;
    for (int i = 0; i < 2000; ++i) drv->period();
    drv->lockstep = false;
    std::vector<double> us;
    us.reserve(static_cast<std::size_t>(state.max_iterations));
    orvtest::AllocCounter allocations;
    long faulted = 0;
    for (auto _ : state) {
        drv->wait_decodes();
        const long faults = minorFaults();
        const auto t0 = std::chrono::steady_clock::now();
        drv->period();
        benchmark::ClobberMemory();
        const auto t1 = std::chrono::steady_clock::now();
        faulted += minorFaults() - faults;
        const double seconds = std::chrono::duration<double>(t1 - t0).count();
        state.SetIterationTime(seconds);
        if (us.size() < us.capacity()) us.push_back(seconds * 1e6);
    }
    const std::uint64_t allocated = allocations.count();
    std::sort(us.begin(), us.end());
    if (!us.empty()) {
        state.counters["p50_us"] = percentile(us, 0.50);
        state.counters["p99_us"] = percentile(us, 0.99);
        state.counters["max_us"] = us.back();
    }
    state.counters["allocations"] = static_cast<double>(allocated);
    state.counters["minor_faults"] = static_cast<double>(faulted);
    drv.reset();
    snddrv::songs_clear();
}

const bool kRegistered = [] {
    struct Codec {
        const char *name;
        std::string Files::*path;
    };
    static const Codec kCodecs[] = {{"wav", &Files::wav}, {"flac", &Files::flac}, {"mp3", &Files::mp3}, {"m4a", &Files::m4a}};
    for (const Codec &c : kCodecs) {
        for (bool seek : {false, true}) {
            const std::string name = std::string("BM_PageFill/") + c.name + (seek ? "/seek" : "/onward");
            benchmark::RegisterBenchmark(name.c_str(), [&c, seek](benchmark::State &s) { pageFill(s, files().*(c.path), seek); })
                ->Unit(benchmark::kMicrosecond);
        }
    }
    const std::pair<const char *, Decks> cases[] = {
        {"main_keylock", Decks::keylock}, {"four_samples", Decks::samples}, {"six_decks", Decks::all}};
    for (const auto &[name, which] : cases) {
        const Decks w = which;
        benchmark::RegisterBenchmark((std::string("BM_ProcessDecks/") + name).c_str(),
                                     [w](benchmark::State &s) { processDecks(s, w); })
            ->Iterations(10000)
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
    }
    return true;
}();

} // namespace
