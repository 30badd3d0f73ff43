// The recorder thread against a fake library, with the test playing the audio thread: the free
// time at start and at the checks, the file names, the copy in whole blocks, the removal
// handshake, durable sessions on a failing drive, ring overruns and the shutdown's drain.
#include "snd/recorder/snd_rec.h"
#include "snd/engine/snd_realtime.h"

#include "db/records/db_records.h"
#include "db/records/db_settings.h"
#include "support/faultfile.h"
#include "support/tempdir.h"
#include "sys/dispatch/dispatch.h"
#include "sys/msg/msgnames.h"
#include "sys/msg/msgvocab.h"
#include "sys/msg/popupids.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

class Dispatcher : public testing::Environment {
  public:
    void SetUp() override { dispatch_init(); }
    void TearDown() override { dispatch_destroy(); }
};
const auto *const kDispatcher = testing::AddGlobalTestEnvironment(new Dispatcher);

constexpr u16 kDrive = 3;
constexpr u16 kOtherDrive = 5;
constexpr const char *kPrefix = "Quilo4_2024-03-03_21-05-09_Session";

// The fake library: one drive rooted in the test's folder.
struct FakeLibrary {
    std::string root;
    std::atomic<u32> freeMinutes{60};
    std::atomic<u32> sessions{0};
    std::string djName = "Quilo4";
    std::mutex lock;
    std::vector<unsigned> popups;
};
FakeLibrary *g_fake = nullptr;

DbDevRec *fakeDevRec(u32 dev) {
    if (dev != kDrive) return nullptr;
    auto *rec = static_cast<DbDevRec *>(std::calloc(1, sizeof(DbDevRec)));
    rec->deviceID = dev;
    rec->root_folder = strdup(g_fake->root.c_str());
    return rec;
}
DbDevRec *fakeFreeDevRec(DbDevRec *rec) {
    if (rec != nullptr) std::free(rec->root_folder);
    std::free(rec);
    return nullptr;
}
u32 fakeSessions(const char *prefix) {
    return std::strcmp(prefix, kPrefix) == 0 ? g_fake->sessions.load() : 0;
}
u32 fakeFreeTime(u32 dev) {
    return dev == kDrive ? g_fake->freeMinutes.load() : 0;
}
dbRtnCode fakeDjName(char *buffer) {
    std::snprintf(buffer, DB_DJ_NAME_SIZE, "%s", g_fake->djName.c_str());
    return DBRC_OK;
}
void fakePopup(unsigned id, unsigned, char *text) {
    std::free(text);
    std::lock_guard<std::mutex> hold(g_fake->lock);
    g_fake->popups.push_back(id);
}
time_t fakeNow() {
    struct tm t{};
    t.tm_year = 2024 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 3;
    t.tm_hour = 21;
    t.tm_min = 5;
    t.tm_sec = 9;
    t.tm_isdst = -1;
    return mktime(&t);
}
const rec_library kFakeTable = {fakeDevRec, fakeFreeDevRec,  fakeSessions, fakeFreeTime,
                                fakeDjName, fakePopup,       fakeNow,      &orvtest::faultLayer};

struct Seen {
    u16 name;
    u16 id;
    u32 value;
    std::string text; // the session's name of mAddSessionRecord
};

// The main mix of frame n, 24-bit: what the file must hold shifted right by 8.
audio24 tapLeft(u64 n) {
    return static_cast<audio24>((n * 37) % 0xFFFF - 0x8000) * 256 + 0x7F;
}
audio24 tapRight(u64 n) {
    return -static_cast<audio24>(n % 0x7FFF) * 256 - 1;
}

class Recorder : public testing::Test {
  protected:
    void SetUp() override {
        orvtest::faultCue.reset();
        fake.root = dir.path().string();
        g_fake = &fake;
        rec_library_set(&kFakeTable);
        rec_set_check_interval(50);
        rec_struct.snd_recording = false;
        rec_struct.snd_recording_stop = true;
        rec_struct.send_end_msg = false;
        rec_struct.encoder_write_index = 0;
        rec_struct.encoder_read_index = 0;
        rec_struct.overrun_periods = 0;
        probe = q_create("@rec_probe", Q_TYPE_FAST, 256);
        q_register(probe, kSeen, static_cast<int>(std::size(kSeen)));
        rec_init();
        ASSERT_TRUE(waitFor(mModuleInit));
        EXPECT_EQ(seen.back().id, MODULE_REC);
    }
    void TearDown() override {
        rec_destroy();
        EXPECT_TRUE(has(mModuleDeath)) << "the thread ends with its module death";
        q_unregister(probe, kSeen, static_cast<int>(std::size(kSeen)));
        q_destroy(probe);
        rec_library_set(nullptr);
        rec_set_check_interval(0);
        orvtest::faultCue.reset();
        g_fake = nullptr;
    }

    static constexpr u16 kSeen[] = {mModuleInit,         mModuleDeath,      mRecordStartSnd,       mRecordStopSnd,
                                    mRecordStopReq,      mUpdateDeviceSpace, mRecordSpaceWarning,  mAddSessionRecord,
                                    mConfirmDevRemovalREC, mDisplayPopupCmd};

    void drainProbe() {
        msg m{};
        while (q_get(probe, &m, nullptr, 0) >= 0) {
            Seen s{m.sysex.name, m.sysex.id, m.sysex.body.db.value, {}};
            if (s.name == mAddSessionRecord && m.sysex.body.db.string != nullptr) {
                s.text = m.sysex.body.db.string;
                std::free(m.sysex.body.db.string);
            }
            if (s.name == mDisplayPopupCmd) std::free(m.sysex.body.pop_up.param);
            seen.push_back(s);
        }
    }
    bool has(u16 name) {
        drainProbe();
        for (const Seen &s : seen)
            if (s.name == name) return true;
        return false;
    }
    const Seen *find(u16 name) {
        drainProbe();
        for (const Seen &s : seen)
            if (s.name == name) return &s;
        return nullptr;
    }
    // Waits (at most 20 s) for a message, playing the audio thread meanwhile when asked.
    bool waitFor(u16 name, bool play = false) {
        for (int i = 0; i < 20000; ++i) {
            if (has(name)) return true;
            if (play) period();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    static void send(u16 name, u32 dev) {
        msg m{};
        msg_stuff_db(&m, name, 0, dev, nullptr);
        q_put(nullptr, &m, Q_PRIORITY, Q_WAIT_FOREVER);
    }
    // One period of the audio thread: the main mix into the ring, then the end-of-period
    // notices as the engine sends them.
    void period() {
        if (rec_struct.snd_recording.load()) {
            audio24 out[2 * 256];
            for (u32 k = 0; k < 256; ++k) {
                out[2 * k] = tapLeft(played + k);
                out[2 * k + 1] = tapRight(played + k);
            }
            const u64 before = rec_struct.encoder_write_index.load();
            snd_rt_record(out);
            if (rec_struct.encoder_write_index.load() != before) played += 256;
        }
        u8 ready = SND_REC_READY;
        if (rec_struct.snd_RecBufferRdy.compare_exchange_strong(ready, SND_REC_ANNOUNCED)) send(mRecordBufferReady, 0);
        if (rec_struct.send_end_msg.exchange(false)) send(mRecordStopConfirm, 0);
    }
    void periods(int n) {
        for (int i = 0; i < n; ++i) period();
    }
    std::string sessionFile(const std::string &name) const {
        return (dir.path() / "Quilo4_Sessions" / name).string();
    }
    // Starts a session on kDrive; the audio thread is then copying.
    void start() {
        send(mRecordStartReq, kDrive);
        ASSERT_TRUE(waitFor(mRecordStartSnd));
        ASSERT_TRUE(rec_struct.snd_recording.load());
        ASSERT_TRUE(rec_is_recording());
    }
    // Stops the session and plays until it is reported; returns the report.
    Seen stopAndReport() {
        send(mRecordStopReq, 0);
        EXPECT_TRUE(waitFor(mAddSessionRecord, true));
        const Seen *s = find(mAddSessionRecord);
        return s != nullptr ? *s : Seen{};
    }
    // The file's samples after checking its header's sizes.
    static std::vector<audio16> samplesOf(const std::string &path) {
        const std::vector<unsigned char> b = orvtest::readFileBytes(path);
        EXPECT_GE(b.size(), 44u) << path;
        if (b.size() < 44) return {};
        auto le32 = [&](size_t at) { return u32{b[at]} | u32{b[at + 1]} << 8 | u32{b[at + 2]} << 16 | u32{b[at + 3]} << 24; };
        EXPECT_EQ(le32(4), b.size() - 8) << path;
        EXPECT_EQ(le32(40), b.size() - 44) << path;
        std::vector<audio16> out((b.size() - 44) / 2);
        std::memcpy(out.data(), b.data() + 44, out.size() * 2);
        return out;
    }
    // The samples must be the tap's first frames, shifted right by 8.
    static void expectTap(const std::vector<audio16> &samples) {
        for (size_t f = 0; f < samples.size() / 2; ++f) {
            ASSERT_EQ(samples[2 * f], static_cast<audio16>(tapLeft(f) >> 8)) << f;
            ASSERT_EQ(samples[2 * f + 1], static_cast<audio16>(tapRight(f) >> 8)) << f;
        }
    }

    orvtest::TempDir dir;
    FakeLibrary fake;
    msgq *probe = nullptr;
    std::vector<Seen> seen;
    u64 played = 0;
};

TEST_F(Recorder, TooLittleFreeTimeRefusesTheStartWithAPopup) {
    fake.freeMinutes = 5;
    send(mRecordStartReq, kDrive);
    std::vector<unsigned> popups;
    for (int i = 0; i < 20000 && popups.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::lock_guard<std::mutex> hold(fake.lock);
        popups = fake.popups;
    }
    EXPECT_EQ(popups, std::vector<unsigned>{POPUP_ID_NO_SESSION});
    EXPECT_FALSE(has(mRecordStartSnd));
    EXPECT_FALSE(rec_is_recording());
    EXPECT_FALSE(rec_struct.snd_recording.load());
    EXPECT_FALSE(std::filesystem::exists(sessionFile(std::string(kPrefix) + ".wav")));
}

TEST_F(Recorder, TheFreeTimeChecksWarnAtSixAndStopAtFour) {
    const struct {
        u32 atStart, atCheck;
        bool warns, stops;
    } cases[] = {{6, 6, true, false}, {10, 5, false, false}, {10, 4, false, true}, {10, 2, false, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.atCheck);
        seen.clear();
        fake.freeMinutes = c.atStart;
        start();
        fake.freeMinutes = c.atCheck;
        ASSERT_TRUE(waitFor(mUpdateDeviceSpace, true));
        // A few more checks' time: a warning re-arms the check, a stop ends the session.
        for (int i = 0; i < 300 && !has(mAddSessionRecord); ++i) {
            period();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(has(mRecordSpaceWarning), c.warns);
        EXPECT_EQ(has(mRecordStopReq), c.stops);
        if (c.stops) {
            ASSERT_TRUE(waitFor(mAddSessionRecord, true));
            EXPECT_TRUE(has(mRecordStopSnd));
            EXPECT_FALSE(rec_is_recording());
        } else {
            EXPECT_TRUE(rec_is_recording());
            stopAndReport();
        }
        const Seen *report = find(mAddSessionRecord);
        ASSERT_NE(report, nullptr);
        EXPECT_EQ(report->id, 0u);
        EXPECT_EQ(report->value, kDrive);
        samplesOf(report->text); // closed: the header holds the sizes
        std::filesystem::remove(report->text);
    }
}

TEST_F(Recorder, SessionNamesCarryTheLibrarysCountAndNeverReplaceAFile) {
    char *name = rec_create_filename(kDrive);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::string(name), sessionFile(std::string(kPrefix) + ".wav"));
    EXPECT_EQ(rec_free_filename(name), 1);
    EXPECT_EQ(rec_free_filename(nullptr), 0);
    EXPECT_EQ(rec_create_filename(kOtherDrive), nullptr) << "a drive the library does not know";
    fake.sessions = 1;
    name = rec_create_filename(kDrive);
    EXPECT_EQ(std::string(name), sessionFile(std::string(kPrefix) + "-V1.wav"));
    rec_free_filename(name);

    // Two sessions in the same second while the library has stored neither.
    fake.sessions = 0;
    start();
    periods(10);
    const Seen first = stopAndReport();
    EXPECT_EQ(first.text, sessionFile(std::string(kPrefix) + ".wav"));
    const std::vector<audio16> firstSamples = samplesOf(first.text);
    seen.clear();
    played = 0;
    start();
    periods(3);
    const Seen second = stopAndReport();
    EXPECT_EQ(second.text, sessionFile(std::string(kPrefix) + "-V1.wav"));
    EXPECT_EQ(samplesOf(first.text), firstSamples) << "the first session is kept";
}

TEST_F(Recorder, TheDjNameLosesWhatAFileNameCannotHold) {
    const struct {
        const char *in, *out;
    } cases[] = {{"Quilo4", "Quilo4"},         {"a/b\\c", "a_b_c"},        {"x:y*z?", "x_y_z_"},
                 {"\"<q>|", "__q__"},         {"tab\there\x7F", "tab_here_"}, {"Zoë", "Zoë"}};
    for (const auto &c : cases) {
        std::string s = c.in;
        rec_mend_name(s.data());
        EXPECT_EQ(s, c.out) << c.in;
    }
    fake.djName = "DJ/..\\x";
    char *name = rec_create_filename(kDrive);
    EXPECT_EQ(std::string(name), sessionFile("DJ_.._x_2024-03-03_21-05-09_Session.wav"));
    rec_free_filename(name);
}

TEST_F(Recorder, ACopyTakesWholeBlocksAndLeavesTheRest) {
    start();
    // 300 frames waiting: one block goes to the file, 44 frames stay in the ring.
    periods(1);
    rec_struct.encoder_write_index = 300;
    send(mRecordBufferReady, 0);
    for (int i = 0; i < 20000 && rec_struct.encoder_read_index.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(rec_struct.encoder_read_index.load(), 256u);
    const std::vector<audio16> synced = samplesOf(sessionFile(std::string(kPrefix) + ".wav"));
    EXPECT_EQ(synced.size(), 2u * 256) << "each copy is synced, header and all";
    expectTap(synced);
    send(mRecordStopReq, 0);
    ASSERT_TRUE(waitFor(mRecordStopSnd));
    // The audio thread's acknowledgement, without another period: the ring is as it was.
    rec_struct.snd_recording = false;
    rec_struct.snd_recording_stop = true;
    rec_struct.send_end_msg = true;
    period();
    ASSERT_TRUE(waitFor(mAddSessionRecord));
    EXPECT_EQ(samplesOf(find(mAddSessionRecord)->text).size(), 2u * 256) << "the 44 frames are not a block";
    EXPECT_EQ(rec_struct.encoder_read_index.load(), 0u);
    EXPECT_EQ(rec_struct.encoder_write_index.load(), 0u);
}

TEST_F(Recorder, ARemovalRequestIsAnsweredOnceTheDrivesFileIsClosed) {
    // Nothing recorded, another drive, the recorded drive, the recorded drive while stopping.
    send(mRequestDevRemovalREC, kOtherDrive);
    ASSERT_TRUE(waitFor(mConfirmDevRemovalREC));
    EXPECT_EQ(find(mConfirmDevRemovalREC)->id, kOtherDrive);
    EXPECT_EQ(find(mConfirmDevRemovalREC)->value, kOtherDrive);
    seen.clear();
    for (bool stopping : {false, true}) {
        SCOPED_TRACE(stopping);
        start();
        periods(400);
        send(mRequestDevRemovalREC, kOtherDrive);
        ASSERT_TRUE(waitFor(mConfirmDevRemovalREC));
        EXPECT_EQ(find(mConfirmDevRemovalREC)->id, kOtherDrive);
        EXPECT_TRUE(rec_is_recording()) << "another drive leaves the session alone";
        seen.clear();
        if (stopping) {
            send(mRecordStopReq, 0);
            ASSERT_TRUE(waitFor(mRecordStopSnd));
            ASSERT_FALSE(rec_is_recording());
            // The stop is asked, not yet confirmed: the file is still open.
            seen.clear();
        }
        send(mRequestDevRemovalREC, kDrive);
        ASSERT_TRUE(waitFor(mAddSessionRecord, true));
        const Seen *report = find(mAddSessionRecord);
        EXPECT_EQ(report->id, 1u) << "the report answers the removal";
        EXPECT_EQ(report->value, kDrive);
        EXPECT_FALSE(has(mConfirmDevRemovalREC)) << "no answer while the file was open";
        EXPECT_EQ(has(mRecordStopReq), !stopping);
        const std::vector<audio16> samples = samplesOf(report->text);
        EXPECT_EQ(samples.size(), 2 * played) << "the stop drains the ring";
        expectTap(samples);
        std::filesystem::remove(report->text);
        seen.clear();
        played = 0;
    }
}

// A drive pulled without an eject: the library lets it go and tells everybody; the session on
// it stops as for an eject (the audio thread stops copying, the file is closed and reported);
// the removal of another drive leaves the session alone.
TEST_F(Recorder, AForcedRemovalOfTheRecordedDriveStopsTheSession) {
    start();
    periods(400);
    send(mRemovalNotification, kOtherDrive);
    periods(50);
    EXPECT_TRUE(rec_is_recording()) << "another drive leaves the session alone";
    EXPECT_FALSE(has(mRecordStopReq));
    send(mRemovalNotification, kDrive);
    ASSERT_TRUE(waitFor(mAddSessionRecord, true));
    EXPECT_TRUE(has(mRecordStopReq));
    EXPECT_FALSE(rec_is_recording());
    EXPECT_FALSE(rec_struct.snd_recording.load()) << "the audio thread no longer copies";
    const Seen *report = find(mAddSessionRecord);
    EXPECT_EQ(report->value, kDrive);
    // No more audio reaches the file.
    const auto size = std::filesystem::file_size(report->text);
    periods(400);
    EXPECT_EQ(std::filesystem::file_size(report->text), size);
}

// A sessions folder that is a link (to a folder of the unit) gets no recording: the start fails
// as for a file that cannot be made, and nothing appears where the link points.
TEST_F(Recorder, ASessionsFolderThatIsALinkIsRefused) {
    orvtest::TempDir outside;
    std::filesystem::create_directory_symlink(outside.path(), dir.path() / "Quilo4_Sessions");
    send(mRecordStartReq, kDrive);
    std::vector<unsigned> popups;
    for (int i = 0; i < 20000 && popups.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::lock_guard<std::mutex> hold(fake.lock);
        popups = fake.popups;
    }
    EXPECT_EQ(popups, std::vector<unsigned>{POPUP_ID_REC_FAILED_TO_START});
    EXPECT_FALSE(rec_is_recording());
    EXPECT_FALSE(has(mRecordStartSnd));
    EXPECT_TRUE(std::filesystem::is_empty(outside.path()));
}

TEST_F(Recorder, AFailingDriveStopsTheSessionWithinOneCopyAndKeepsWhatWasSynced) {
    const struct {
        const char *name;
        bool pulled;          // every operation fails from the fault on
        long long roomBytes;  // or the drive takes this much more
    } cases[] = {{"full drive", false, 3000}, {"full drive at once", false, 0}, {"pulled drive", true, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        seen.clear();
        played = 0;
        orvtest::faultCue.reset();
        start();
        const std::string path = sessionFile(std::string(kPrefix) + ".wav");
        while (orvtest::faultCue.syncs.load() < 1) {
            period();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        const size_t synced = samplesOf(path).size();
        ASSERT_GT(synced, 2u * 88200);
        testing::internal::CaptureStderr();
        if (c.pulled) {
            orvtest::faultCue.pulled = true;
        } else {
            orvtest::faultCue.sizeLimit = static_cast<long long>(std::filesystem::file_size(path)) + c.roomBytes;
        }
        const int syncsBefore = orvtest::faultCue.syncs.load();
        // The session stops by itself: no stop request is sent.
        ASSERT_TRUE(waitFor(mAddSessionRecord, true));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("Recording stopped because of error -99"), std::string::npos) << err;
        EXPECT_LE(orvtest::faultCue.syncs.load(), syncsBefore + 1) << "noticed within one copy";
        EXPECT_TRUE(has(mRecordStopSnd));
        EXPECT_FALSE(has(mRecordStopReq));
        EXPECT_FALSE(rec_is_recording());
        orvtest::faultCue.reset();
        const std::vector<audio16> kept = samplesOf(path);
        EXPECT_EQ(kept.size() % 512, 0u) << "whole blocks";
        EXPECT_GE(kept.size(), synced);
        expectTap(kept);
        std::filesystem::remove(path);
    }
}

TEST_F(Recorder, AStalledSyncCostsCountedPeriodsNotUnreadAudio) {
    orvtest::faultCue.stallSyncMs = 3000;
    start();
    // 345 periods make the ring ready; the copy then stalls in its sync while 255 more arrive.
    // The ring holds 511 periods past the unread start (one period stays free).
    testing::internal::CaptureStdout();
    periods(600);
    // No more periods until the stalled copy is done: the count is the 600's alone.
    for (int i = 0; i < 20000 && rec_struct.encoder_read_index.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(orvtest::faultCue.syncs.load(), 1);
    orvtest::faultCue.stallSyncMs = 0;
    const Seen report = stopAndReport();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("REC: ring overrun, 89 periods dropped"), std::string::npos) << out;
    const std::vector<audio16> samples = samplesOf(report.text);
    EXPECT_EQ(samples.size(), 2 * played);
    expectTap(samples); // the dropped periods left no gap and overwrote nothing
}

TEST_F(Recorder, ShutdownWhileRecordingKeepsTheRingsContent) {
    start();
    periods(100); // below two seconds: nothing copied yet
    EXPECT_EQ(rec_struct.encoder_read_index.load(), 0u);
    msg m{};
    msg_stuff_sysex(&m, mShutdownCmd, MSG_NO_ID);
    q_put(nullptr, &m, Q_PRIORITY, Q_WAIT_FOREVER);
    ASSERT_TRUE(waitFor(mModuleDeath));
    const Seen *report = find(mAddSessionRecord);
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->id, 0u);
    const std::vector<audio16> samples = samplesOf(report->text);
    EXPECT_EQ(samples.size(), 2u * 256 * 100);
    expectTap(samples);
    EXPECT_FALSE(rec_struct.snd_recording.load());
}

} // namespace
