// The library thread in-process: two drives set up at once while another thread reads the
// drives' roots and records (the slot table's locking, run under ThreadSanitizer too), a soak
// of 1000 requests through "@db_in_q" with every answer accounted for, and a set-up's end sent
// after its stop flag was set; session deletion and the session count.
#include "db/db.h"
#include "db/drives/db_devices.h"
#include "db/connect/db_query.h"
#include "db/drives/db_root_cache.h"
#include "db/schema/db_schema.h"
#include "db/records/db_writers.h"
#include "db/thread/db_thread.h"
#include "db/thread/db_thread_internal.h"
#include "library_env.h"
#include "sys/dispatch/dispatch.h"
#include "sys/msg/msgnames.h"
#include "sys/msg/notice.h"
#include "sys/msg/popupids.h"
#include "sys/msg/shutdown_stamp.h"
#include "sys/hotplug/usbblock.h"
#include "support/plants.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>

namespace {

namespace fs = std::filesystem;

constexpr u32 kWaitMs = 20000;

// A queue of the test's own for what the library broadcasts; pop-up texts are freed here.
class Listener {
  public:
    explicit Listener(std::initializer_list<u16> ids) : ids_(ids) {
        queue_ = q_create("@db_test_ear", Q_TYPE_FAST, 2048);
        q_register(queue_, ids_.data(), static_cast<int>(ids_.size()));
    }
    ~Listener() {
        q_unregister(queue_, ids_.data(), static_cast<int>(ids_.size()));
        msg m{};
        while (q_get(queue_, &m, nullptr, 0) >= 0) release(m);
        q_destroy(queue_);
    }
    Listener(const Listener &) = delete;
    Listener &operator=(const Listener &) = delete;

    // Returns: the names of the next count messages in the order they came (0 for one that did
    // not come in time), and the text of the last pop-up among them in *popup.
    std::vector<u16> next(int count, std::string *popup) {
        std::vector<u16> names;
        msg m{};
        for (int i = 0; i < count; ++i) {
            if (q_get(queue_, &m, nullptr, kWaitMs) < 0) {
                names.push_back(0);
                continue;
            }
            names.push_back(msg_get_name(&m));
            if (names.back() == mDisplayPopupCmd && m.sysex.body.pop_up.param != nullptr)
                *popup = sys_notice_text(m.sysex.body.pop_up.param, nullptr);
            release(m);
        }
        return names;
    }

    // Returns: true once a message of that name arrived (others are dropped on the way, and
    // their names kept in seen()).
    bool waitFor(u16 name, msg *out = nullptr) {
        msg m{};
        while (q_get(queue_, &m, nullptr, kWaitMs) >= 0) {
            seen_.push_back(msg_get_name(&m));
            if (msg_get_name(&m) == mDisplayPopupCmd) popups_.push_back(m.sysex.id);
            const bool hit = msg_get_name(&m) == name;
            if (hit && out != nullptr) *out = m;
            release(m);
            if (hit) return true;
        }
        return false;
    }

    // Returns: how many messages of that name were taken so far; the pop-up ids asked for.
    long count(u16 name) const { return std::count(seen_.begin(), seen_.end(), name); }
    const std::vector<u16> &popups() const { return popups_; }

    // Waits until the library has handled everything sent before (a round trip).
    bool roundTrip() {
        msg m{};
        msg_stuff_db(&m, mGetDJName, 0, 0, nullptr);
        q_put(nullptr, &m, Q_PRIORITY, Q_WAIT_FOREVER);
        return waitFor(mConfirmDJName);
    }

  private:
    static void release(const msg &m) {
        if (msg_get_name(&m) == mDisplayPopupCmd) std::free(m.sysex.body.pop_up.param);
        if (msg_get_name(&m) == mConfirmDJName) std::free(m.sysex.body.db.string);
    }
    std::vector<u16> ids_;
    std::vector<u16> seen_;
    std::vector<u16> popups_;
    msgq *queue_ = nullptr;
};

class LibraryThread : public dbtest::LibraryEnv {
  protected:
    void SetUp() override {
        LibraryEnv::SetUp();
        db_set_sleep(nullptr);
        setenv("DECKHOST_TOOL_DIR", (dir.path() / "no-tools").c_str(), 1);
        setenv("DECKHOST_RT_SCHED", "0", 1);
    }
    void TearDown() override {
        for (const std::string &root : mounted) umount2(root.c_str(), MNT_DETACH);
        unsetenv("DECKHOST_TOOL_DIR");
        LibraryEnv::TearDown();
    }

    // The library sets up only a drive that is a file system of its own: root becomes a tmpfs,
    // in a mount namespace of this test program's own (made once, before the library's threads,
    // which share it; the mount table at its default, the process's own).
    static bool mountDrive(const std::string &root) {
        static const bool own =
            unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        return own && mount("drive", root.c_str(), "tmpfs", 0, "mode=0755") == 0;
    }

    std::vector<std::string> mounted;
    bool unmounted = false;

    // A drive of files playlists at dir/name: a file system of its own where one can be mounted
    // (else unmounted is set).
    std::string makeDrive(const char *name, int files) {
        const fs::path root = dir.path() / name;
        fs::create_directories(root);
        if (mountDrive(root.string())) {
            mounted.push_back(root.string());
        } else {
            unmounted = true;
        }
        fs::create_directories(root / "Music");
        for (int i = 0; i < files; ++i)
            std::ofstream(root / "Music" / ("list" + std::to_string(i) + ".m3u")) << "#EXTM3U\n";
        return root.string();
    }

    // Adds the local row of a drive at root with id dev_id.
    static dbRtnCode addDriveRow(const std::string &root, const char *name, const char *uuid, u32 dev_id) {
        DbDevRec dr{};
        dr.device_root = const_cast<char *>(root.c_str());
        dr.root_folder = dr.device_root;
        dr.name = const_cast<char *>(name);
        dr.dev_id_str = const_cast<char *>(uuid);
        dr.fileFormat = 1;
        return db_add_ldb_dev_rec(&dr, dev_id);
    }

    static void add(const std::string &root, const char *uuid, const char *label) {
        msg m{};
        msg_stuff_sysex(&m, mBlockDevAdded, MSG_NO_ID);
        m.sysex.body.block.info = usb_block_info_new("/dev/null", root.c_str(), label, uuid, 0);
        q_put(nullptr, &m, Q_PRIORITY, Q_WAIT_FOREVER);
    }
    static void remove(const std::string &root, const char *uuid, const char *label) {
        msg m{};
        msg_stuff_sysex(&m, mBlockDevRemoved, MSG_NO_ID);
        m.sysex.body.block.info = usb_block_info_new("/dev/null", root.c_str(), label, uuid, 1);
        q_put(nullptr, &m, Q_PRIORITY, Q_WAIT_FOREVER);
    }
    // Returns: the local Devices rows of the drive known by uuid, as "status" each.
    std::string rowsOf(const char *uuid) const {
        const std::string query = std::string("SELECT group_concat(status) FROM Devices WHERE dev_id_str = '") + uuid + "';";
        char text[256] = "";
        db_read_string(ldbPath().c_str(), query.c_str(), text, sizeof text);
        return text;
    }

    static void shutDown(Listener &ear) {
        msg m{};
        msg_stuff_sysex(&m, mShutdownCmd, 0);
        q_put(nullptr, &m, Q_PRIORITY, Q_WAIT_FOREVER);
        EXPECT_TRUE(ear.waitFor(mModuleDeath));
        db_destroy();
    }
};

TEST_F(LibraryThread, TwoSetUpsWhileRootsAndRecordsAreRead) {
    const std::string first = makeDrive("first", 40);
    const std::string second = makeDrive("second", 40);
    if (unmounted) GTEST_SKIP() << "no mount namespace of its own for the drives";
    Listener ear({mModuleInit, mModuleDeath, mAllDevicesLoaded, mDisplayPopupCmd});
    ASSERT_EQ(db_init(), 0);
    ASSERT_TRUE(ear.waitFor(mModuleInit));

    std::atomic<bool> stop{false};
    std::atomic<int> seen{0};
    std::thread reader([&] {
        while (!stop.load()) {
            for (u32 id = 1; id <= 2; ++id) {
                if (!db_get_cached_device_root(id).empty()) seen.fetch_add(1);
                db_get_cached_root_folder(id);
                db_find_task_index(id);
                db_free_dev_rec(db_get_ldb_dev_rec(id));
            }
        }
    });
    add(first, "UUID-A", "A");
    add(second, "UUID-B", "B");
    // The second set-up may end first or last: the announcement comes once both are done.
    const bool loaded = ear.waitFor(mAllDevicesLoaded);
    stop.store(true);
    reader.join();
    EXPECT_TRUE(loaded);
    EXPECT_GT(seen.load(), 0);
    EXPECT_EQ(db_get_cached_device_root(1) + db_get_cached_device_root(2), first + second);
    shutDown(ear);
}

// The start's notice is shown once the interface says it shows pop-ups: one that reaches it
// before it has seen its own start through is dropped there, and news of the drives (the
// first thing the notice waited for) can come sooner.
TEST_F(LibraryThread, TheStartsNoticeWaitsUntilTheInterfaceShowsPopups) {
    orvtest::writeFileBytes(ldbPath(), {'n', 'o', ' ', 'd', 'b'});
    Listener ear({mModuleInit, mModuleDeath, mDisplayPopupCmd, mConfirmDJName});
    ASSERT_EQ(db_init(), 0);
    ASSERT_TRUE(ear.waitFor(mModuleInit));
    const auto send = [](u16 name) {
        msg m{};
        msg_stuff_sysex(&m, name, MSG_NO_ID);
        q_put(nullptr, &m, Q_PRIORITY, Q_WAIT_FOREVER);
    };
    // The library answers in the order it is asked: the name's answer follows what the drives'
    // news made it send.
    send(mAllDevicesLoaded);
    send(mGetDJName);
    std::string shown;
    EXPECT_EQ(ear.next(1, &shown), (std::vector<u16>{mConfirmDJName}));
    send(mReadyForPopups);
    send(mGetDJName);
    EXPECT_EQ(ear.next(2, &shown), (std::vector<u16>{mDisplayPopupCmd, mConfirmDJName}));
    EXPECT_EQ(shown, "The library was damaged and made anew. Nothing of the old one could be kept.");
    send(mReadyForPopups);
    send(mGetDJName);
    EXPECT_EQ(ear.next(1, &shown), (std::vector<u16>{mConfirmDJName})) << "told twice";
    shutDown(ear);
}


// A drive pulled before its arrival was taken leaves a bare folder of the unit's own where it
// was mounted: nothing is made there and no row stands for it, and its removal leaves none.
TEST_F(LibraryThread, ADriveNoLongerMountedAtItsArrivalIsNotSetUp) {
    const fs::path bare = dir.path() / "bare";
    fs::create_directories(bare);
    Listener ear({mModuleInit, mModuleDeath, mDeviceStartedScanning, mConfirmDJName, mDisplayPopupCmd});
    ASSERT_EQ(db_init(), 0);
    ASSERT_TRUE(ear.waitFor(mModuleInit));
    add(bare.string(), "UUID-BARE", "BARE");
    ASSERT_TRUE(ear.roundTrip());
    EXPECT_EQ(ear.count(mDeviceStartedScanning), 0);
    EXPECT_TRUE(fs::is_empty(bare));
    EXPECT_EQ(rowsOf("UUID-BARE"), "");
    shutDown(ear);
}

// A drive that went between its arrival and the start of its set-up: the set-up makes nothing in
// the bare folder, the row made for that arrival says not connected until the removal comes,
// which deletes it without telling of an unsafe removal.
TEST_F(LibraryThread, ASetUpThatFindsItsDriveGoneMakesNothing) {
    const fs::path bare = dir.path() / "gone";
    fs::create_directories(bare);
    Listener ear({mModuleInit, mModuleDeath, mFinishDevSetup, mConfirmDJName, mDisplayPopupCmd,
                  mRemovalNotification});
    ASSERT_EQ(db_init(), 0);
    ASSERT_TRUE(ear.waitFor(mModuleInit));
    // Its arrival taken while it was mounted: the library's own insertion, as after that check.
    ASSERT_EQ(db_insert_dev(bare.c_str(), "UUID-GONE", "GONE", false), 0);
    ASSERT_TRUE(ear.waitFor(mFinishDevSetup));
    ASSERT_TRUE(ear.roundTrip());
    EXPECT_TRUE(fs::is_empty(bare)) << fs::directory_iterator(bare)->path();
    EXPECT_EQ(rowsOf("UUID-GONE"), "0");
    remove(bare.string(), "UUID-GONE", "GONE");
    ASSERT_TRUE(ear.roundTrip());
    EXPECT_EQ(rowsOf("UUID-GONE"), "");
    EXPECT_EQ(ear.count(mRemovalNotification), 0);
    EXPECT_EQ(std::count(ear.popups().begin(), ear.popups().end(), POPUP_ID_UNSAFE_EJECT), 0);
    EXPECT_TRUE(fs::is_empty(bare));
    shutDown(ear);
}

// A drive plugged and pulled before the library took its arrival: both wait in its queue (here
// while it starts), and neither is acted on.
TEST_F(LibraryThread, AnArrivalWhoseRemovalWaitsIsDroppedWithIt) {
    const std::string root = makeDrive("quick", 2);
    if (unmounted) GTEST_SKIP() << "no mount namespace of its own for the drives";
    Listener ear({mModuleInit, mModuleDeath, mDeviceStartedScanning, mConfirmDJName, mDisplayPopupCmd,
                  mRemovalNotification});
    ASSERT_EQ(db_init(), 0);
    add(root, "UUID-QUICK", "QUICK");
    remove(root, "UUID-QUICK", "QUICK");
    ASSERT_TRUE(ear.waitFor(mModuleInit));
    ASSERT_TRUE(ear.roundTrip());
    EXPECT_EQ(ear.count(mDeviceStartedScanning), 0);
    EXPECT_EQ(ear.count(mRemovalNotification), 0);
    EXPECT_TRUE(ear.popups().empty());
    EXPECT_FALSE(fs::exists(fs::path(root) / "Quilo4_Database"));
    EXPECT_EQ(rowsOf("UUID-QUICK"), "");
    shutDown(ear);
}

// A drive arriving once the library's end has begun is not set up: its set-up would only be
// stopped again, and the end waits for nothing new.
TEST_F(LibraryThread, ADriveArrivingDuringTheEndIsNotSetUp) {
    const std::string root = makeDrive("late", 2);
    if (unmounted) GTEST_SKIP() << "no mount namespace of its own for the drives";
    Listener ear({mModuleInit, mModuleDeath, mDeviceStartedScanning});
    ASSERT_EQ(db_init(), 0);
    ASSERT_TRUE(ear.waitFor(mModuleInit));
    msg m{};
    msg_stuff_sysex(&m, mShutdownCmd, 0);
    q_put(nullptr, &m, Q_PRIORITY, Q_WAIT_FOREVER);
    add(root, "UUID-LATE", "LATE");
    EXPECT_TRUE(ear.waitFor(mModuleDeath));
    db_destroy();
    EXPECT_EQ(ear.count(mDeviceStartedScanning), 0);
    EXPECT_FALSE(fs::exists(fs::path(root) / "Quilo4_Database"));
}

// A busy unit keeps sending after the shutdown command (children's ends, the decks' unloads, a
// session's record): the library's end still comes on time, counted from the command, while
// they go on coming.
TEST_F(LibraryThread, TheEndIsDueFromTheShutdownCommandWhateverComesAfter) {
    Listener ear({mModuleInit, mModuleDeath, mConfirmDJName});
    ASSERT_EQ(db_init(), 0);
    ASSERT_TRUE(ear.waitFor(mModuleInit));
    const auto began = std::chrono::steady_clock::now();
    msg m{};
    msg_stuff_sysex(&m, mShutdownCmd, 0);
    q_put(nullptr, &m, Q_PRIORITY, Q_WAIT_FOREVER);
    // A message every 200 ms, for far longer than the end may take.
    std::atomic<bool> ended{false};
    std::atomic<int> sent{0};
    std::thread busy([&] {
        for (int i = 0; i < 150 && !ended.load(); ++i) {
            msg ask{};
            msg_stuff_db(&ask, mGetDJName, 0, 0, nullptr);
            q_put(nullptr, &ask, Q_PRIORITY, Q_WAIT_FOREVER);
            sent.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    const bool died = ear.waitFor(mModuleDeath);
    const bool still_sending = sent.load() < 150;
    ended.store(true);
    busy.join();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
    db_destroy();
    EXPECT_TRUE(died);
    EXPECT_TRUE(still_sending) << "the library ended only once the messages stopped, " << took.count() << " ms";
    EXPECT_GE(took.count(), 3900) << "what comes soon after the command is still taken";
    EXPECT_GE(ear.count(mConfirmDJName), 10);
}

// The command tells when the shutdown began: one that reached the library late (it came
// through a slow queue, or the library was busy) leaves it only the rest of its time.
TEST_F(LibraryThread, TheEndCountsFromWhenTheShutdownBegan) {
    Listener ear({mModuleInit, mModuleDeath});
    ASSERT_EQ(db_init(), 0);
    ASSERT_TRUE(ear.waitFor(mModuleInit));
    msg m{};
    msg_stuff_shutdown_cmd(&m);
    m.sysex.body.db.value -= 3800; // the shutdown began 3.8 s ago
    const auto began = std::chrono::steady_clock::now();
    q_put(nullptr, &m, Q_PRIORITY, Q_WAIT_FOREVER);
    EXPECT_TRUE(ear.waitFor(mModuleDeath));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
    db_destroy();
    EXPECT_LT(took.count(), 3000) << "the library took its whole time again";
}

// Once every other module that started has ended, nobody is left to send the library anything
// worth waiting for: it ends after a short quiet, not at its bound; while one still runs it takes
// its whole time.
TEST_F(LibraryThread, TheEndComesEarlyOnceEveryOtherModuleHasEnded) {
    for (const bool player_ends : {true, false}) {
        SCOPED_TRACE(player_ends ? "the player ends" : "the player runs on");
        Listener ear({mModuleInit, mModuleDeath});
        ASSERT_EQ(db_init(), 0);
        ASSERT_TRUE(ear.waitFor(mModuleInit));
        msg m{};
        msg_stuff_sysex(&m, mModuleInit, MODULE_PLY);
        q_put(nullptr, &m, Q_PRIORITY, Q_WAIT_FOREVER);
        const auto began = std::chrono::steady_clock::now();
        msg_stuff_shutdown_cmd(&m);
        q_put(nullptr, &m, Q_PRIORITY, Q_WAIT_FOREVER);
        if (player_ends) {
            msg_stuff_sysex(&m, mModuleDeath, MODULE_PLY);
            q_put(nullptr, &m, Q_PRIORITY, Q_WAIT_FOREVER);
        }
        // The player's own end is heard by the listener too.
        msg death{};
        bool died = false;
        while (!died && ear.waitFor(mModuleDeath, &death)) died = death.sysex.id == MODULE_DB;
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
        db_destroy();
        EXPECT_TRUE(died);
        if (player_ends) {
            EXPECT_LT(took.count(), 3000) << "the library waited on when nobody was left";
        } else {
            EXPECT_GE(took.count(), 3900) << "the library ended while the player could still send";
        }
    }
}

// No sender waits on a library that is busy: what does not fit its ring is held, in order.
TEST_F(LibraryThread, NoSenderWaitsOnABusyLibrary) {
    Listener ear({mModuleInit, mModuleDeath, mConfirmDJName});
    ASSERT_EQ(db_init(), 0);
    ASSERT_TRUE(ear.waitFor(mModuleInit));
    constexpr int kRequests = 1000;
    {
        // The library stops at a set-up's end until the slots are free again.
        const std::lock_guard busy(slotLock());
        msg end{};
        msg_stuff_db(&end, mFinishDevSetup, 0, 1, nullptr);
        q_put(nullptr, &end, Q_PRIORITY, Q_WAIT_FOREVER);
        for (int i = 0; i < kRequests; ++i) {
            msg ask{};
            msg_stuff_db(&ask, mGetDJName, 0, 0, nullptr);
            ASSERT_TRUE(q_put_checked(dbInQueue(), &ask, Q_PRIORITY, 50)) << "request " << i << " waited";
        }
    }
    int confirms = 0;
    while (confirms < kRequests && ear.waitFor(mConfirmDJName)) ++confirms;
    EXPECT_EQ(confirms, kRequests);
    shutDown(ear);
}

// Drive events that a sender put in while the library ended (the hot-plug listener goes only
// after it) are freed with the queue.
TEST_F(LibraryThread, DriveEventsLeftInTheQueueAtTheEndAreFreed) {
    Listener ear({mModuleInit, mModuleDeath});
    ASSERT_EQ(db_init(), 0);
    ASSERT_TRUE(ear.waitFor(mModuleInit));
    msg m{};
    msg_stuff_sysex(&m, mShutdownCmd, 0);
    q_put(nullptr, &m, Q_PRIORITY, Q_WAIT_FOREVER);
    ASSERT_TRUE(ear.waitFor(mModuleDeath));
    for (u16 name : {mBlockDevAdded, mBlockDevRemoved}) {
        msg event{};
        msg_stuff_sysex(&event, name, MSG_NO_ID);
        event.sysex.body.block.info = usb_block_info_new("/dev/sdz1", "/mnt/late", "LATE", "UUID-LATE", 0);
        ASSERT_TRUE(q_put_checked(dbInQueue(), &event, Q_PRIORITY, 0));
    }
    // LeakSanitizer tells of a description nobody freed.
    db_destroy();
}

// The shutdown command behind a backlog counts from when it came, not from its turn: a drive
// whose arrival waits before it while the library is busy is not set up any more.
TEST_F(LibraryThread, TheShutdownCommandIsHeardBehindABacklog) {
    const std::string root = makeDrive("backlog", 2);
    if (unmounted) GTEST_SKIP() << "no mount namespace of its own for the drives";
    Listener ear({mModuleInit, mModuleDeath, mDeviceStartedScanning});
    ASSERT_EQ(db_init(), 0);
    ASSERT_TRUE(ear.waitFor(mModuleInit));
    {
        // The library stops at a set-up's end until the slots are free again.
        const std::lock_guard busy(slotLock());
        msg end{};
        msg_stuff_db(&end, mFinishDevSetup, 0, 1, nullptr);
        q_put(nullptr, &end, Q_PRIORITY, Q_WAIT_FOREVER);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        add(root, "UUID-BACKLOG", "BACKLOG");
        msg m{};
        msg_stuff_sysex(&m, mShutdownCmd, 0);
        q_put(nullptr, &m, Q_PRIORITY, Q_WAIT_FOREVER);
    }
    EXPECT_TRUE(ear.waitFor(mModuleDeath));
    db_destroy();
    EXPECT_EQ(ear.count(mDeviceStartedScanning), 0);
    EXPECT_FALSE(fs::exists(fs::path(root) / "Quilo4_Database"));
}

TEST_F(LibraryThread, SoakOfSettingRequestsLosesNothing) {
    Listener ear({mModuleInit, mModuleDeath, mSettingConfirmVU, mConfirmDJName});
    ASSERT_EQ(db_init(), 0);
    ASSERT_TRUE(ear.waitFor(mModuleInit));
    constexpr int kRequests = 1000;
    std::thread sender([] {
        for (int i = 0; i < kRequests; ++i) {
            msg m{};
            msg_stuff_setting(&m, i % 2 == 0 ? mSettingChangeVU : mSettingGetVU,
                              static_cast<u32>(i % 4 == 0 ? 1 : 0));
            q_put(nullptr, &m, Q_PRIORITY, Q_WAIT_FOREVER);
        }
    });
    int confirms = 0;
    while (confirms < kRequests && ear.waitFor(mSettingConfirmVU)) ++confirms;
    sender.join();
    EXPECT_EQ(confirms, kRequests);
    shutDown(ear);
}

// An eject or shutdown during a set-up sets its stop flags: the set-up's end still reaches the
// library when the queue has room.
TEST_F(LibraryThread, ASetUpsEndGoesInAfterItsStopFlagIsSet) {
    Listener ear({mModuleInit, mModuleDeath, mConfirmDJName});
    ASSERT_EQ(db_init(), 0);
    ASSERT_TRUE(ear.waitFor(mModuleInit));
    const std::atomic<bool> stopped{true};
    const std::atomic<bool> running{false};
    for (const bool global_stop : {true, false}) {
        msg m{};
        msg_stuff_db(&m, mGetDJName, 0, 0, nullptr);
        EXPECT_TRUE(dbPutToLibrary(m, global_stop ? stopped : running, global_stop ? running : stopped));
        EXPECT_TRUE(ear.waitFor(mConfirmDJName)) << global_stop;
    }
    shutDown(ear);
}

// Clearing a drive's database: the companions and the database go, the whole database folder
// with everything, and a link inside it is removed without touching what it points at.
TEST_F(LibraryThread, ClearingDeletesCompanionsAndFollowsNoLink) {
    ASSERT_EQ(db_check_ldb_version(), DBRC_OK);
    const std::string root = makeDrive("cleared", 0);
    const fs::path folder = fs::path(root) / "Quilo4_Database";
    fs::create_directories(folder / "analysis");
    fs::create_directories(dir.path() / "elsewhere");
    std::ofstream(dir.path() / "elsewhere" / "keep") << "keep";
    fs::create_directory_symlink(dir.path() / "elsewhere", folder / "analysis" / "link");
    ASSERT_EQ(addDriveRow(root, "CLEARED", "UUID-C", 7), DBRC_OK);

    const fs::path ddb = folder / "Korvel_DJ_DB.db";
    for (const char *suffix : {"", "-wal", "-shm", "-journal"}) std::ofstream(ddb.string() + suffix) << "x";
    db_clear_dev_db(7);
    for (const char *suffix : {"", "-wal", "-shm", "-journal"})
        EXPECT_FALSE(fs::exists(ddb.string() + suffix)) << suffix;
    EXPECT_TRUE(fs::exists(folder / "analysis"));

    db_clear_dev(7);
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(fs::exists(dir.path() / "elsewhere" / "keep"));
}

// A pipe in the place of a side file of the database is neither waited on nor opened for the
// truncation: only its name goes, at once, with a line that names it.
TEST_F(LibraryThread, ClearingNeverWaitsOnAPipe) {
    ASSERT_EQ(db_check_ldb_version(), DBRC_OK);
    const std::string root = makeDrive("piped", 0);
    const fs::path ddb = fs::path(root) / "Quilo4_Database" / "Korvel_DJ_DB.db";
    fs::create_directories(ddb.parent_path());
    ASSERT_EQ(addDriveRow(root, "PIPED", "UUID-P", 7), DBRC_OK);
    std::ofstream(ddb) << "x";
    const std::string pipe = ddb.string() + "-wal";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(orvtest::endsWithoutWaiting([] { db_clear_dev_db(7); }, pipe));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Drive: " + pipe + " is refused: it is no regular file"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(fs::symlink_status(pipe)));
    EXPECT_FALSE(fs::exists(ddb));
}

// A session's path comes from the drive: one that climbs out of the drive is not deleted.
TEST_F(LibraryThread, SessionDeletionStaysOnTheDrive) {
    ASSERT_EQ(db_check_ldb_version(), DBRC_OK);
    const std::string root = makeDrive("sessions", 0);
    fs::create_directories(fs::path(root) / "Quilo4_Database");
    fs::create_directories(fs::path(root) / "Quilo4_Sessions");
    std::ofstream(dir.path() / "victim.wav") << "keep";
    std::ofstream(fs::path(root) / "Quilo4_Sessions" / "take1.wav") << "old";
    ASSERT_EQ(addDriveRow(root, "SESSIONS", "UUID-S", 7), DBRC_OK);
    const std::string ddb = root + "/Quilo4_Database/Korvel_DJ_DB.db";
    ASSERT_EQ(db_ddb_schema_create(ddb.c_str(), root.c_str()), DBRC_OK);
    ASSERT_EQ(db_run_query(ddb.c_str(),
                           "INSERT INTO Songs (songid, file_path) VALUES (1, '/../victim.wav'), "
                           "(2, '/Quilo4_Sessions/take1.wav');",
                           root.c_str(), false),
              DBRC_OK);
    db_delete_session_rec((7u << 22) | 1);
    EXPECT_TRUE(fs::exists(dir.path() / "victim.wav"));
    db_delete_session_rec((7u << 22) | 2);
    EXPECT_FALSE(fs::exists(fs::path(root) / "Quilo4_Sessions" / "take1.wav"));
}

} // namespace

// A link on the drive that leads off it: the file it reaches is not deleted, neither through a
// linked folder nor through a linked file; nor through a link that stays on the drive, since no
// folder on the way to a file the unit deletes may be a link.
TEST_F(LibraryThread, SessionDeletionFollowsNoLinkOffTheDrive) {
    ASSERT_EQ(db_check_ldb_version(), DBRC_OK);
    const std::string root = makeDrive("linked", 0);
    const fs::path sessions = fs::path(root) / "Quilo4_Sessions";
    fs::create_directories(fs::path(root) / "Quilo4_Database");
    fs::create_directories(sessions / "real");
    fs::create_directories(dir.path() / "outside");
    std::ofstream(dir.path() / "outside" / "victim.wav") << "keep";
    std::ofstream(dir.path() / "outside" / "target.wav") << "keep";
    std::ofstream(sessions / "real" / "take2.wav") << "old";
    fs::create_directory_symlink(dir.path() / "outside", sessions / "out");
    fs::create_symlink(dir.path() / "outside" / "target.wav", sessions / "link.wav");
    fs::create_directory_symlink(sessions / "real", sessions / "alias");
    ASSERT_EQ(addDriveRow(root, "LINKED", "UUID-L", 7), DBRC_OK);
    const std::string ddb = root + "/Quilo4_Database/Korvel_DJ_DB.db";
    ASSERT_EQ(db_ddb_schema_create(ddb.c_str(), root.c_str()), DBRC_OK);
    ASSERT_EQ(db_run_query(ddb.c_str(),
                           "INSERT INTO Songs (songid, file_path) VALUES (1, '/Quilo4_Sessions/out/victim.wav'), "
                           "(2, '/Quilo4_Sessions/link.wav'), (3, '/Quilo4_Sessions/alias/take2.wav');",
                           root.c_str(), false),
              DBRC_OK);
    const struct {
        u32 song;
        fs::path path;
        bool kept;
    } cases[] = {
        {1, dir.path() / "outside" / "victim.wav", true},
        {2, dir.path() / "outside" / "target.wav", true},
        {2, sessions / "link.wav", true},
        {3, sessions / "real" / "take2.wav", true},
    };
    for (const auto &c : cases) {
        db_delete_session_rec((7u << 22) | c.song);
        EXPECT_EQ(fs::exists(fs::symlink_status(c.path)), c.kept) << c.path;
    }
}

// The recorder numbers a session after those already named like it: the title is one phrase,
// prefix-matched, whatever query syntax it holds.
TEST_F(LibraryThread, SessionCountTakesTheTitleAsOnePhrasePrefix) {
    ASSERT_EQ(db_check_ldb_version(), DBRC_OK);
    const char *titles[] = {
        "Quilo4_2024-03-03_21-05-09_Session",      "Quilo4_2024-03-03_21-05-09_Session-V1",
        "Quilo4_2024-03-03_21-06-00_Session",      "Say \"Hi\"_2024-03-03_21-05-09_Session",
        "Tom OR Jerry_2024-03-03_21-05-09_Session", "Tom Waits",
        "Jerry_2024-03-03_21-05-09_Session",       "*Star*_2024-03-03_21-05-09_Session",
        "Star Wars",                               "(NEAR) x_Session",
    };
    std::string insert = "INSERT INTO Songs (songid, file_path, title, is_analysed) VALUES ";
    for (std::size_t i = 0; i < std::size(titles); ++i) {
        char *row = sqlite3_mprintf("%s(%u, '/s%u.wav', %Q, 0)", i == 0 ? "" : ", ", static_cast<unsigned>(i + 1),
                                    static_cast<unsigned>(i), titles[i]);
        insert += row;
        sqlite3_free(row);
    }
    ASSERT_EQ(db_run_query(ldbPath().c_str(), (insert + ";").c_str(), nullptr, false), DBRC_OK);
    const struct {
        const char *prefix;
        u32 count;
    } cases[] = {
        {"Quilo4_2024-03-03_21-05-09_Session", 2},
        {"Quilo4_2024-03-03_21-07-00_Session", 0},
        {"Tom OR Jerry_2024-03-03_21-05-09_Session", 1},
        {"*Star*_2024-03-03_21-05-09_Session", 1},
        {"(NEAR) x_Session", 1},
        {"", 0},
    };
    dbtest::Output out;
    for (const auto &c : cases) EXPECT_EQ(db_get_num_sessions_with_prefix(c.prefix), c.count) << c.prefix;
    // A quote stays inside the index's tokens, where no query can name it: such a title may go
    // uncounted (the recorder's exclusive create then raises the number), but the query runs
    // and counts no other title.
    for (const char *quoted : {"Say \"Hi\"_2024-03-03_21-05-09_Session", "\"", "Say \""})
        EXPECT_LE(db_get_num_sessions_with_prefix(quoted), 1u) << quoted;
    EXPECT_EQ(out.text().find("ERROR"), std::string::npos) << out.text();
}

// The queue a power-off left behind becomes the setlist at the next start: local playlist 1
// with the queue's songs in their order, before any drive is back; the queue is empty then. A
// drive's playlist from the last run is forgotten as before.
TEST_F(LibraryThread, StartKeepsTheLastQueueAsTheSetlist) {
    ASSERT_EQ(db_check_ldb_version(), DBRC_OK);
    const u32 drive = 3;
    const u32 first = (drive << 22) | 7, second = (drive << 22) | 2;
    char *seed = sqlite3_mprintf(
        "INSERT INTO RBox (sort_order, songid, play_state) VALUES (1, %u, 3), (2, %u, 0), (3, %u, 0);"
        "INSERT INTO Playlists (id, file_path, title) VALUES (%u, '/x.m3u', 'On the drive');"
        "INSERT INTO ListSongs (plistid, songid, song_order) VALUES (%u, %u, 1);",
        first, second, first, (drive << 22) | 1, (drive << 22) | 1, second);
    ASSERT_EQ(db_run_query(ldbPath().c_str(), seed, nullptr, false), DBRC_OK);
    sqlite3_free(seed);
    Listener ear({mModuleInit, mModuleDeath});
    ASSERT_EQ(db_init(), 0);
    ASSERT_TRUE(ear.waitFor(mModuleInit));
    const auto count = [&](const char *sql) {
        u32 n = 0xFFFFFFFF;
        EXPECT_EQ(db_read_u32(ldbPath().c_str(), sql, &n), DBRC_OK) << sql;
        return n;
    };
    EXPECT_EQ(count("SELECT COUNT(*) FROM RBox;"), 0u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM Playlists;"), 1u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM Playlists WHERE id=1 AND title LIKE '% Setlist %';"), 1u);
    char *order = sqlite3_mprintf("SELECT COUNT(*) FROM ListSongs WHERE plistid=1 AND "
                                  "((song_order=1 AND songid=%u) OR (song_order=2 AND songid=%u) OR "
                                  "(song_order=3 AND songid=%u));",
                                  first, second, first);
    EXPECT_EQ(count(order), 3u);
    sqlite3_free(order);
    EXPECT_EQ(count("SELECT COUNT(*) FROM ListSongs;"), 3u);
    shutDown(ear);
}
