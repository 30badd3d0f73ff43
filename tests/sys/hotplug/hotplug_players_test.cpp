// Portable players as the hot-plug listener handles them, above all at the unit's end: once the
// end began no player is mounted, set up or let go, events still queued are dropped untouched,
// and what the listener mounted is taken away once the library is done. The mount table, the
// file-system tool, the unmount and the module loader are stand-ins in scratch folders: the tool
// "mounts" by adding the mount point's line to the table, the unmount takes it out.
#include "sys/dispatch_support.h"
#include "sys/hotplug_support.h"
#include "sys/hotplug/hotplug.h"
#include "sys/hotplug/hotplug_internal.h"

#include <chrono>
#include <filesystem>
#include <iterator>
#include <thread>

namespace {

namespace fs = std::filesystem;
using systest::readText;
using systest::writeText;

constexpr u16 kPlayerReports[] = {mBlockDevAdded, mBlockDevRemoved};
constexpr const char *kPlayerUuid = "0123456789abcdef0123456789abcdef01234567";
constexpr u32 kPlayerModel = 0x1292;

class HotplugPlayers : public testing::Test {
  protected:
    void SetUp() override {
        q_register(library.get(), kPlayerReports, static_cast<int>(std::size(kPlayerReports)));
        overrides.set("DECKHOST_MOUNTS", scratch.file("mounts"));
        overrides.set("DECKHOST_PLAYER_MOUNTS", scratch.file("ipod"));
        overrides.set("DECKHOST_TOOL_DIR", tools.path().string());
        writeText(scratch.file("mounts"), "");
        // The file system comes up after `delay` seconds, only on a mount point still there.
        fileSystemTool("0");
        systest::writeTool(tools, "umount",
                           "echo \"umount $*\" >> " + log() + "\nfor last; do :; done\n" +
                               "grep -v \" $last \" " + scratch.file("mounts") + " > " + scratch.file("mounts.new") +
                               "\nmv " + scratch.file("mounts.new") + " " + scratch.file("mounts") + "\n");
        systest::writeTool(tools, "modprobe", "echo \"modprobe $*\" >> " + log() + "\n");
        udev_set_stopping(false);
    }
    void TearDown() override {
        q_unregister(library.get(), kPlayerReports, static_cast<int>(std::size(kPlayerReports)));
        reports();
        udev_set_stopping(false);
        udev_table().clear();
    }

    std::string log() const { return scratch.file("tools.log"); }
    void fileSystemTool(const std::string &delay) {
        systest::writeTool(tools, "ifuse",
                           "echo \"ifuse $1\" >> " + log() + "\nsleep " + delay + "\n[ -d \"$1\" ] && echo \"ifuse $1 " +
                               "fuse.ifuse rw 0 0\" >> " + scratch.file("mounts") + "\nexit 0\n");
    }
    static void event(int kind) {
        platform_player p;
        p.handle = 7;
        p.product_id = kPlayerModel;
        p.uuid = kPlayerUuid;
        udev_player_event(kind, p);
    }
    // The reports sent so far, as "added <mount point>" / "removed <mount point>"; freed here.
    std::vector<std::string> reports() {
        std::vector<std::string> taken;
        msg m{};
        while (q_get(library.get(), &m, nullptr, 0) > 0) {
            usb_block_info *info = m.sysex.body.block.info;
            taken.push_back((m.sysex.name == mBlockDevAdded ? "added " : "removed ") + std::string(info->mountpoint));
            usb_block_info_destroy(info);
        }
        return taken;
    }
    bool mounted(const std::string &mountpoint) {
        return readText(scratch.file("mounts")).find(" " + mountpoint + " ") != std::string::npos;
    }

    systest::OwnedQueue library{"@players_lib", Q_TYPE_FAST, 64};
    orvtest::TempDir scratch;
    orvtest::TempDir tools;
    systest::PlatformOverrides overrides;
};

TEST_F(HotplugPlayers, APlayerIsMountedReportedAndLetGo) {
    const std::string point = scratch.file("ipod1");
    event(PLATFORM_PLAYER_ADD);
    EXPECT_TRUE(mounted(point));
    EXPECT_EQ(reports(), std::vector<std::string>{"added " + point});
    event(PLATFORM_PLAYER_REMOVE);
    EXPECT_FALSE(mounted(point));
    EXPECT_FALSE(fs::exists(point));
    EXPECT_EQ(reports(), std::vector<std::string>{"removed " + point});
    EXPECT_TRUE(udev_table().empty());
}

// Queued arrivals and removals after the end began: no file-system tool, no mount point, no
// report (the library would set up a drive it cannot finish); a player mounted before the end
// stays mounted through it, its removal dropped, until the library is done with it.
TEST_F(HotplugPlayers, OnceTheEndBeganQueuedEventsAreDroppedAndWhatWasMountedIsTakenAwayAfter) {
    const std::string point = scratch.file("ipod1");
    event(PLATFORM_PLAYER_ADD);
    ASSERT_EQ(reports(), std::vector<std::string>{"added " + point});
    const std::string before = readText(log());
    udev_set_stopping(true);
    for (int pair = 0; pair < 100; ++pair) {
        event(PLATFORM_PLAYER_REMOVE);
        event(PLATFORM_PLAYER_ADD);
    }
    EXPECT_EQ(readText(log()), before) << "a tool ran after the end began";
    EXPECT_EQ(reports(), std::vector<std::string>{});
    EXPECT_EQ(udev_player_events_dropped(), 200u);
    EXPECT_TRUE(mounted(point)) << "let go while the library may still read it";
    EXPECT_FALSE(fs::exists(scratch.file("ipod2")));

    udev_release_devices();
    EXPECT_FALSE(mounted(point));
    EXPECT_FALSE(fs::exists(point));
    EXPECT_TRUE(udev_table().empty());
    EXPECT_EQ(reports(), std::vector<std::string>{}) << "nobody hears of it any more";
    EXPECT_NE(readText(log()).find("umount " + point), std::string::npos);
}

// The end begins while a player's file system is still coming up: it is not reported, and its
// mount point goes, so the file system that comes up later finds no place to land.
TEST_F(HotplugPlayers, AFileSystemComingUpAsTheEndBeginsFindsNoPlace) {
    fileSystemTool("0.5");
    const std::string point = scratch.file("ipod1");
    std::thread multiplexer([] { event(PLATFORM_PLAYER_ADD); });
    for (int i = 0; i < 500 && readText(log()).find("ifuse " + point) == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    udev_set_stopping(true);
    multiplexer.join();
    EXPECT_EQ(reports(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(point));
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_FALSE(mounted(point));
    udev_release_devices();
    EXPECT_TRUE(udev_table().empty());
}

} // namespace
