// sndharness: runs the sound engine on the simulated card for a while, sending it the messages
// of a timed script, and prints the engine's lines and every message the engine sends as
// "<period> <name> id=<deck> <body>", and each script message when it is put as
// "<period> sent <name> id=<deck> <body>". Ends with the card's stats and the engine's frame_count.
//
//   sndharness [-v] [-s] [--seconds S] [--pace N] [--out4 FILE] [--script FILE]
//              [--playback NAME] [--capture NAME] [--fail deckN|mixer] [--drive DIR [--stall-sync N=MS]]
//              [--song ID=AUDIO[,sek=F][,sar=F][,bpm=N]]... [--tap-deck D=F]... [--tap-keylock D=F]...
//              [--lengths]
//
// --song adds a song the decks can load by id (the table replaces the library); the taps save
// what deck D rendered, or what its keylock fed its resampler, as a WAV file.
// Without --playback/--capture the devices are "sim:pace=N[,out4=FILE]" and "sim:pace=N".
// --lengths prints "<period> length id=<deck> <ms>" whenever the length the status bar of deck A
// (0) or B (1) would show changes, once a song is loaded.
// --drive records S seconds of the main mix as a session on drive 1 of a library that knows
// only DIR: the recording starts with the run, is stopped once S seconds are in the ring, and
// the run lasts until the session is reported ("<period> session <path>", after "<period> start
// asked" and "<period> stop asked at <frames> frames") or its start refused; --stall-sync makes
// the session's N-th sync (counted from 1) take MS ms longer, as a drive that stops answering.
// The drive's lines ("<period> drive: synced <bytes>", and its failures) tell what each sync
// made durable and when the drive failed.
// Exit status: 0 after the run, 2 when snd_init failed, 1 for a usage or script error.
#include "harness_decks.h"
#include "harness_script.h"

#include "platform/pcm/pcm_sim.h"
#include "snd/snd.h"
#include "snd/engine/snd_context.h"
#include "snd/engine/snd_dac.h"
#include "snd/engine/snd_main.h"
#include "snd/msgs/snd_query.h"
#include "snd/recorder/snd_rec.h"
#include "sys/dispatch/dispatch.h"
#include "sys/proc/globals.h"
#include "sys/msg/msgnames.h"
#include "sys/msg/popupids.h"
#include "sys/proc/rtlog.h"

#include "codecs/encoder/encoder.h"
#include "db/records/db_records.h"
#include "db/records/db_settings.h"

#include <sys/stat.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <memory>
#include <vector>

namespace {

constexpr int kExitUsage = 1;
constexpr int kExitInitFailed = 2;
constexpr double kPeriodSeconds = 256.0 / 44100.0;
constexpr double kMaxSeconds = 86400.0;
constexpr long kHarnessQueueDepth = 256;
// A run that makes no progress for this long (a dead audio thread) ends.
constexpr double kStallSeconds = 2.0;

struct Options {
    double seconds = 1.0;
    double pace = 1.0;
    std::string out4;
    std::string script;
    std::string playback;
    std::string capture;
    std::string fail;
    std::vector<snddrv::Song> songs;
    std::vector<std::string> tapDeck;
    std::vector<std::string> tapKeylock;
    std::string drive;
    long stallSync = 0; // the sync that stalls, 0 for none
    long stallMs = 0;
    bool lengths = false;
};

// The library as the recorder sees it with --drive: drive 1 at the folder given.
constexpr u16 kHarnessDrive = 1;
std::string g_driveRoot;

DbDevRec *driveRec(u32 dev) {
    if (dev != kHarnessDrive) return nullptr;
    auto *rec = static_cast<DbDevRec *>(std::calloc(1, sizeof(DbDevRec)));
    if (rec == nullptr) return nullptr;
    rec->deviceID = dev;
    rec->root_folder = strdup(g_driveRoot.c_str());
    return rec;
}
DbDevRec *freeDriveRec(DbDevRec *rec) {
    if (rec != nullptr) std::free(rec->root_folder);
    std::free(rec);
    return nullptr;
}
u32 noSessions(const char *) {
    return 0;
}
u32 plentyOfTime(u32 dev) {
    return dev == kHarnessDrive ? 600 : 0;
}
dbRtnCode djName(char *buffer) {
    std::snprintf(buffer, DB_DJ_NAME_SIZE, "Quilo4");
    return DBRC_OK;
}
rec_library g_driveLibrary{};

std::atomic<long> g_syncs{0};
long g_stallSync = 0;
long g_stallMs = 0;

// The drive's file layer: the writer's own calls, the stall, and a line, with the period it
// came in, for what the drive held at each sync and for every write or sync from its first
// failure on: "<period> drive: synced <file bytes>", "<period> drive: sync failed: <why>",
// "<period> drive: write of <n> bytes at <offset> failed: <why>" and, after a failure,
// "<period> drive: write of <n> bytes at <offset>".
std::atomic<bool> g_driveFailed{false};

long long drivePeriod() {
    return static_cast<long long>(snd_main_context.frame_count.load());
}

// A drive line starts on a line of its own: the decoders' diagnostic lines begin with their
// newline instead of ending with it, and one that was printed last would take the period
// number's digits onto its own line.
[[gnu::format(printf, 1, 2)]] void driveLine(const char *format, ...) {
    va_list args;
    va_start(args, format);
    flockfile(stdout);
    std::putchar('\n');
    std::vprintf(format, args);
    funlockfile(stdout);
    va_end(args);
}

long long fileBytes(FILE *f) {
    struct stat st{};
    return fstat(fileno(f), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

size_t loggedWrite(const void *data, size_t bytes, FILE *f) {
    const long long at = ftello(f);
    errno = 0;
    const size_t n = encoder_stdio_layer.write(data, bytes, f);
    const int err = errno;
    if (n != bytes) {
        g_driveFailed = true;
        driveLine("%lld drive: write of %zu bytes at %lld failed: %s\n", drivePeriod(), bytes, at, std::strerror(err));
    } else if (g_driveFailed) {
        driveLine("%lld drive: write of %zu bytes at %lld\n", drivePeriod(), bytes, at);
    }
    errno = err;
    return n;
}

int stallingSync(FILE *f) {
    if (++g_syncs == g_stallSync) {
        timespec ts{g_stallMs / 1000, (g_stallMs % 1000) * 1000000L};
        while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
        }
    }
    const int r = encoder_stdio_layer.sync(f);
    const int err = errno;
    if (r != 0) {
        g_driveFailed = true;
        driveLine("%lld drive: sync failed: %s\n", drivePeriod(), std::strerror(err));
    } else {
        driveLine("%lld drive: synced %lld\n", drivePeriod(), fileBytes(f));
    }
    errno = err;
    return r;
}
encoder_file_layer g_driveFiles{};

// The recording's progress: the frames the audio thread has put into the ring so far.
struct Session {
    bool on = false;
    bool ready = false; // the recorder has announced itself: its queue takes the start
    bool startSent = false;
    bool stopSent = false;
    bool reported = false;
    u64 target = 0; // frames
    u64 recorded = 0;
    u64 lastWrite = 0;
};

void usage(FILE *out) {
    std::fprintf(out, "usage: sndharness [-v] [-s] [--seconds S] [--pace N] [--out4 FILE] [--script FILE]\n"
                      "                  [--playback NAME] [--capture NAME] [--fail deckN|mixer] [--drive DIR [--stall-sync N=MS]]\n"
                      "                  [--song ID=AUDIO[,sek=F][,sar=F][,bpm=N]]... [--tap-deck D=F]... [--tap-keylock D=F]...\n"
                      "                  [--lengths]\n");
}

bool readNumber(const char *text, double lo, double hi, double *out) {
    char *end = nullptr;
    errno = 0;
    const double v = std::strtod(text, &end);
    if (errno != 0 || end == text || *end != '\0' || !std::isfinite(v) || v < lo || v > hi) return false;
    *out = v;
    return true;
}

// Returns 0 to go on, -1 after help, else the exit status.
int parse(int argc, char **argv, Options *o) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "-v") {
            verbose = true;
        } else if (arg == "-s") {
            swap_hp_main = true;
        } else if (arg == "-h" || arg == "--help") {
            usage(stdout);
            return -1;
        } else if (arg == "--seconds" && hasValue) {
            if (!readNumber(argv[++i], 0.0, kMaxSeconds, &o->seconds)) {
                std::fprintf(stderr, "sndharness: --seconds takes a number from 0 to %.0f\n", kMaxSeconds);
                return kExitUsage;
            }
        } else if (arg == "--pace" && hasValue) {
            if (!readNumber(argv[++i], 0.0, 1000.0, &o->pace)) {
                std::fprintf(stderr, "sndharness: --pace takes a number from 0 to 1000\n");
                return kExitUsage;
            }
        } else if (arg == "--out4" && hasValue) {
            o->out4 = argv[++i];
        } else if (arg == "--script" && hasValue) {
            o->script = argv[++i];
        } else if (arg == "--playback" && hasValue) {
            o->playback = argv[++i];
        } else if (arg == "--capture" && hasValue) {
            o->capture = argv[++i];
        } else if (arg == "--fail" && hasValue) {
            o->fail = argv[++i];
        } else if (arg == "--song" && hasValue) {
            snddrv::Song song;
            std::string why;
            if (!harness_parse_song(argv[++i], &song, &why)) {
                std::fprintf(stderr, "sndharness: --song %s: %s\n", argv[i], why.c_str());
                return kExitUsage;
            }
            o->songs.push_back(song);
        } else if (arg == "--tap-deck" && hasValue) {
            o->tapDeck.emplace_back(argv[++i]);
        } else if (arg == "--drive" && hasValue) {
            o->drive = argv[++i];
        } else if (arg == "--stall-sync" && hasValue) {
            if (std::sscanf(argv[++i], "%ld=%ld", &o->stallSync, &o->stallMs) != 2 || o->stallSync < 1 ||
                o->stallMs < 0 || o->stallMs > 60000) {
                std::fprintf(stderr, "sndharness: --stall-sync takes N=MS (N from 1, MS up to 60000)\n");
                return kExitUsage;
            }
        } else if (arg == "--lengths") {
            o->lengths = true;
        } else if (arg == "--tap-keylock" && hasValue) {
            o->tapKeylock.emplace_back(argv[++i]);
        } else {
            usage(stderr);
            return kExitUsage;
        }
    }
    return 0;
}

bool armFault(const std::string &what) {
    if (what.empty()) return true;
    if (what == "mixer") {
        snd_fault_arm(SND_FAULT_MIXER, -1);
        return true;
    }
    if (what.size() == 5 && what.compare(0, 4, "deck") == 0 && what[4] >= '0' && what[4] <= '6') {
        snd_fault_arm(SND_FAULT_DECK_ALLOC, what[4] - '0');
        return true;
    }
    return false;
}

void setDevices(const Options &o) {
    char pace[32];
    std::snprintf(pace, sizeof pace, "pace=%g", o.pace);
    std::string playback = o.playback.empty() ? std::string("sim:") + pace : o.playback;
    if (o.playback.empty() && !o.out4.empty()) playback += ",out4=" + o.out4;
    const std::string capture = o.capture.empty() ? std::string("sim:") + pace : o.capture;
    setenv("DECKHOST_PCM_PLAYBACK", playback.c_str(), 1);
    setenv("DECKHOST_PCM_CAPTURE", capture.c_str(), 1);
}

// Every named id the engine may send, so that the harness sees each reply and broadcast.
void listen(msgq *q) {
    std::vector<u16> ids;
    for (unsigned id = mSYSEX_BEGIN + 1; id < mMSG_NAME_COUNT; ++id) {
        if (id != mShutdownCmd && msg_name_text(id) != nullptr) ids.push_back(static_cast<u16>(id));
    }
    q_register(q, ids.data(), static_cast<int>(ids.size()));
}

// A message the engine sent, or with `how` "sent " one the script put to the engine.
void printMessage(long long period, const msg &m, const char *how = "") {
    const u16 name = msg_get_name(&m);
    const char *text = msg_name_text(name);
    u32 body[3];
    std::memcpy(body, m.sysex.body.data, sizeof body);
    std::printf("%lld %s%s id=%u 0x%08x 0x%08x 0x%08x\n", period, how, text != nullptr ? text : "?",
                msg_is_sysex(&m) ? static_cast<unsigned>(m.sysex.id) : static_cast<unsigned>(msg_get_channel(&m)),
                body[0], body[1], body[2]);
}

void drain(msgq *q, Session *session = nullptr) {
    msg m{};
    while (q_get(q, &m, nullptr, 0) >= 0) {
        const long long period = snd_main_context.frame_count.load();
        if (msg_is_sysex(&m) && m.sysex.name == mAddSessionRecord) {
            // The session's name is the receiver's to free.
            char *name = m.sysex.body.db.string;
            std::printf("%lld session %s\n", period, name != nullptr ? name : "(none)");
            std::free(name);
            m.sysex.body.db.string = nullptr;
            if (session != nullptr) session->reported = true;
        }
        if (msg_is_sysex(&m) && m.sysex.name == mModuleInit && m.sysex.id == MODULE_REC && session != nullptr)
            session->ready = true;
        if (msg_is_sysex(&m) && m.sysex.name == mDisplayPopupCmd) {
            std::free(m.sysex.body.pop_up.param);
            m.sysex.body.pop_up.param = nullptr;
            // A refused start leaves nothing to wait for.
            if (session != nullptr && (m.sysex.id == POPUP_ID_NO_SESSION || m.sysex.id == POPUP_ID_REC_FAILED_TO_START))
                session->reported = true;
        }
        printMessage(period, m);
    }
}

// Counts the frames the audio thread copied since the last look (the ring wraps at most once
// between looks) and asks for the stop once the target is within one and a half periods: the
// audio thread copies one more period after it sees the stop.
void followSession(Session *s) {
    if (!s->on || s->stopSent || !s->ready) return;
    if (!s->startSent) {
        // The period before the request: the recording cannot start earlier.
        const long long asked = snd_main_context.frame_count.load();
        msg start{};
        msg_stuff_status(&start, mRecordStartReq, 0, 0, kHarnessDrive);
        q_put(nullptr, &start, Q_PRIORITY, 100);
        s->startSent = true;
        driveLine("%lld start asked\n", asked);
        return;
    }
    const u64 w = rec_struct.encoder_write_index.load(std::memory_order_acquire);
    s->recorded += (w + SND_REC_RING_FRAMES - s->lastWrite) % SND_REC_RING_FRAMES;
    s->lastWrite = w;
    if (s->recorded + 3 * SND_REC_BLOCK_FRAMES / 2 < s->target) return;
    msg stop{};
    msg_stuff_sysex(&stop, mRecordStopReq, 0);
    q_put(nullptr, &stop, Q_PRIORITY, 100);
    s->stopSent = true;
    // What the ring held when the stop was asked: a harness that a busy host kept waiting asks
    // late, and the session then holds that much more than the target.
    driveLine("%lld stop asked at %llu frames\n", static_cast<long long>(snd_main_context.frame_count.load()),
              static_cast<unsigned long long>(s->recorded));
}

double now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void sleepMs(long ms) {
    timespec ts{0, ms * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

void printStats(snd_codec *dac) {
    pcm_sim_stats stats{};
    if (dac != nullptr && pcm_sim_stats_get(dac->handle, &stats) == 0) pcm_sim_stats_print(stdout, stats);
}

// The lengths of decks A and B as their status bars read them, printed when they change.
void watchLengths(long long period, std::array<s32, 2> *shown) {
    for (const DeckCode deck : {DECK_A, DECK_B}) {
        s32 length = -1;
        if (snd_get_song_position(deck, nullptr, &length) != 0 || length == (*shown)[deck]) continue;
        (*shown)[deck] = length;
        std::printf("%lld length id=%u %d\n", period, static_cast<unsigned>(deck), static_cast<int>(length));
    }
}

// Runs the engine until the period count is reached or the audio thread stops making progress.
void run(const Options &o, msgq *q, const std::vector<harness_entry> &script,
         std::vector<std::unique_ptr<HarnessTap>> &taps, Session *session) {
    const auto target = static_cast<long long>(std::ceil(o.seconds / kPeriodSeconds));
    std::size_t next = 0;
    long long seen = -1;
    double lastProgress = now();
    std::array<s32, 2> shownLengths{-1, -1};
    for (;;) {
        const long long period = snd_main_context.frame_count.load();
        while (next < script.size() && script[next].period <= period) {
            q_put(snd_main_context.rtqueue, &script[next].message, Q_PRIORITY, 100);
            // The period after the put: on a loaded host the put can come some periods after the
            // scripted one, and the engine takes the message in this period or the one before.
            printMessage(snd_main_context.frame_count.load(), script[next].message, "sent ");
            ++next;
        }
        drain(q, session);
        if (o.lengths) watchLengths(period, &shownLengths);
        followSession(session);
        for (auto &t : taps) t->drain();
        if (session->on ? session->reported : period >= target) break;
        if (period != seen) {
            seen = period;
            lastProgress = now();
        } else if (snd_realtime_ended() || now() - lastProgress > kStallSeconds) {
            break;
        }
        sleepMs(1);
    }
}

} // namespace

int main(int argc, char **argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    Options opt;
    const int parsed = parse(argc, argv, &opt);
    if (parsed != 0) return parsed < 0 ? 0 : parsed;
    std::vector<harness_entry> script;
    if (!opt.script.empty()) {
        FILE *f = std::fopen(opt.script.c_str(), "re");
        if (f == nullptr) {
            std::fprintf(stderr, "sndharness: can't open %s: %s\n", opt.script.c_str(), std::strerror(errno));
            return kExitUsage;
        }
        const bool ok = harness_script_read(f, stderr, &script);
        std::fclose(f);
        if (!ok) return kExitUsage;
    }
    if (!armFault(opt.fail)) {
        std::fprintf(stderr, "sndharness: --fail takes deck0 to deck6 or mixer\n");
        return kExitUsage;
    }
    setDevices(opt);
    if (!opt.songs.empty()) snddrv::songs_set(opt.songs);
    std::vector<std::unique_ptr<HarnessTap>> taps;
    for (auto [specs, kind] : {std::pair{&opt.tapDeck, SND_TAP_DECK}, std::pair{&opt.tapKeylock, SND_TAP_KEYLOCK}}) {
        for (const std::string &spec : *specs) {
            taps.push_back(HarnessTap::open(spec, kind));
            if (!taps.back()) return kExitUsage;
        }
    }

    Session session;
    if (!opt.drive.empty()) {
        g_driveRoot = opt.drive;
        const rec_library *unit = rec_library_get();
        g_stallSync = opt.stallSync;
        g_stallMs = opt.stallMs;
        g_driveFiles = encoder_stdio_layer;
        g_driveFiles.write = loggedWrite;
        g_driveFiles.sync = stallingSync;
        g_driveLibrary = {driveRec, freeDriveRec, noSessions, plentyOfTime, djName, unit->popup, unit->now, &g_driveFiles};
        rec_library_set(&g_driveLibrary);
        session.on = true;
        session.target = static_cast<u64>(std::llround(opt.seconds * 44100.0));
    }

    dispatch_init();
    msgq *q = q_create("@sndharness", Q_TYPE_FAST, kHarnessQueueDepth);
    listen(q);
    if (snd_init() != 0) {
        drain(q);
        q_destroy(q);
        dispatch_destroy();
        return kExitInitFailed;
    }
    run(opt, q, script, taps, &session);

    // The shutdown as the supervisor sends it: the engine forwards it to its decoder threads.
    msg shutdown{};
    msg_stuff_sysex(&shutdown, mShutdownCmd, MSG_NO_ID);
    q_put(nullptr, &shutdown, Q_PRIORITY, 100);
    // The engine ends with its decoder threads; a dead audio thread is stopped by snd_destroy.
    for (int i = 0; i < 1000 && !snd_realtime_ended(); ++i) sleepMs(1);
    drain(q);
    printStats(snd_main_context.dac[0]);
    snd_destroy();
    taps.clear(); // the audio thread has ended: the taps detach and write what is left
    drain(q);
    std::printf("frame_count: %lld\n", static_cast<long long>(snd_main_context.frame_count.load()));
    q_destroy(q);
    dispatch_destroy();
    return 0;
}
