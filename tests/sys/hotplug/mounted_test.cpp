// Whether a drive is still mounted where it was announced: the mount table must list the folder
// and the folder must lie on a file system of its own. /proc stands for a mounted drive (it is
// mounted on every Linux host), a scratch folder for the bare mount point a pulled drive leaves.
#include "sys/hotplug_support.h"
#include "sys/hotplug/mounted.h"

#include "orvsys/uniquefd.h"

#include <filesystem>
#include <sys/stat.h>

namespace {

using systest::writeText;

class Mounted : public testing::Test {
  protected:
    void SetUp() override { overrides.set("DECKHOST_MOUNTS", scratch.file("mounts")); }

    // The mount table lists exactly these mount points.
    void table(std::initializer_list<std::string> mountpoints) {
        std::string text;
        for (const std::string &m : mountpoints) text += "/dev/sdz1 " + m + " vfat rw,noatime 0 0\n";
        writeText(scratch.file("mounts"), text);
    }

    orvtest::TempDir scratch;
    systest::PlatformOverrides overrides;
};

struct MountCase {
    const char *what;
    std::string folder;
    bool listed;
    const char *why; // nullptr: mounted
};

TEST_F(Mounted, OnlyAListedFolderOnAFileSystemOfItsOwnIsMounted) {
    const std::string bare = scratch.file("bare");
    std::filesystem::create_directory(bare);
    std::filesystem::create_directory_symlink("/proc", scratch.file("link"));
    const MountCase cases[] = {
        {"a mounted file system", "/proc", true, nullptr},
        {"one the table does not list", "/proc", false, "it is not in the mount table"},
        {"a listed folder of its parent's file system", bare, true, "it lies on its parent's file system"},
        {"a listed folder that is gone", scratch.file("gone"), true, "it is gone"},
        {"a link to a mounted file system", scratch.file("link"), true, "it is no folder"},
    };
    for (const MountCase &c : cases) {
        table(c.listed ? std::initializer_list<std::string>{"/mnt/other", c.folder}
                       : std::initializer_list<std::string>{"/mnt/other"});
        std::string why = "unset";
        EXPECT_EQ(udev_is_mounted(c.folder, &why), c.why == nullptr) << c.what;
        EXPECT_EQ(why, c.why != nullptr ? c.why : "") << c.what;
    }
}

TEST_F(Mounted, TheDescriptorIsTheFileSystemThatWasChecked) {
    table({"/proc"});
    const orv::UniqueFd fd(udev_open_mounted("/proc"));
    ASSERT_GE(fd.get(), 0);
    struct stat opened {}, mounted {}, parent {};
    ASSERT_EQ(fstat(fd.get(), &opened), 0);
    ASSERT_EQ(stat("/proc", &mounted), 0);
    ASSERT_EQ(stat("/", &parent), 0);
    EXPECT_EQ(opened.st_dev, mounted.st_dev);
    EXPECT_EQ(opened.st_ino, mounted.st_ino);
    EXPECT_NE(opened.st_dev, parent.st_dev);
}

} // namespace
