// Folders on a drive and files written there: no link planted on the drive leads a write off it.
#include "orvsys/drivefolder.h"
#include "orvsys/ufopen.h"

#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// A temporary folder holding "drive", which serves as the root, and "outside", a target for
// planted links. Members initialize in declaration order, so dir exists before the two paths are
// built from it.
struct DriveWithOutside {
    orvtest::TempDir dir;
    std::string drive = dir.file("drive");
    std::string outside = dir.file("outside");
    DriveWithOutside() {
        fs::create_directories(drive);
        fs::create_directories(outside);
    }
};

// MAKE creates each missing level as a real folder. The optional out-string is cleared on success;
// it starts as "x" here to show that. EXISTING then passes because every level now exists.
TEST(DriveFolder, MakesMissingLevelsAsRealFolders) {
    DriveWithOutside d;
    const std::string folder = d.drive + "/Quilo4_Database/analysis/0e";
    std::string bad = "x";
    EXPECT_EQ(orv_drive_check_folder(d.drive.c_str(), folder.c_str(), ORV_DRIVE_FOLDER_MAKE, &bad), 0);
    EXPECT_TRUE(bad.empty());
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(orv_drive_check_folder(d.drive.c_str(), folder.c_str(), ORV_DRIVE_FOLDER_EXISTING), 0);
    // The root itself, with or without a slash after it.
    EXPECT_EQ(orv_drive_check_folder(d.drive.c_str(), d.drive.c_str(), ORV_DRIVE_FOLDER_EXISTING), 0);
    // A slash after the root must not change which levels are checked.
    EXPECT_EQ(orv_drive_check_folder((d.drive + "/").c_str(), folder.c_str(), ORV_DRIVE_FOLDER_EXISTING), 0);
}

// Each way a level can be refused, on a drive whose database folder or a level below it is not
// a real folder: nothing is made at the link's target, and the failing level is named.
TEST(DriveFolder, RefusesLevelsThatAreNoRealFolders) {
    struct Case {
        const char *name;
        const char *planted;  // relative to the drive
        const char *kind;     // "link-out", "link-in", "file", "dangling", "fifo", "device"
        int error;
    };
    // Any symbolic link, wherever it points, gives ELOOP; other non-folders give ENOTDIR. Each is
    // returned negated.
    const Case cases[] = {
        {"database folder linked off the drive", "Quilo4_Database", "link-out", ELOOP},
        {"analysis folder linked off the drive", "Quilo4_Database/analysis", "link-out", ELOOP},
        {"hash folder linked off the drive", "Quilo4_Database/analysis/0e", "link-out", ELOOP},
        {"database folder linked on the drive", "Quilo4_Database", "link-in", ELOOP},
        {"database folder a dangling link", "Quilo4_Database", "dangling", ELOOP},
        {"database folder a file", "Quilo4_Database", "file", ENOTDIR},
        {"database folder a named pipe", "Quilo4_Database", "fifo", ENOTDIR},
        {"analysis folder a device node", "Quilo4_Database/analysis", "device", ENOTDIR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DriveWithOutside d;
        const std::string planted = d.drive + "/" + c.planted;
        // The planted level's parent is made first, so each case only has to create the one level
        // it replaces.
        fs::create_directories(fs::path(planted).parent_path());
        // Elsewhere is the target of link-in. Its staying empty shows that a link is refused even
        // when it points back onto the drive.
        fs::create_directories(d.drive + "/Elsewhere");
        const std::string kind = c.kind;
        if (kind == "link-out") fs::create_directory_symlink(d.outside, planted);
        if (kind == "link-in") fs::create_directory_symlink(d.drive + "/Elsewhere", planted);
        if (kind == "dangling") fs::create_symlink(d.dir.file("nowhere"), planted);
        if (kind == "file") orvtest::writeFileBytes(planted, {'x'});
        if (kind == "fifo") {
            ASSERT_EQ(mkfifo(planted.c_str(), 0644), 0);
        }
        // A character device like /dev/null; only root may make one.
        if (kind == "device" && mknod(planted.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) continue;
        const std::string folder = d.drive + "/Quilo4_Database/analysis/0e";
        // All three modes must fail alike and name the planted level. MAKE must not create the
        // lower levels through it.
        for (const orv_drive_folder_mode mode :
             {ORV_DRIVE_FOLDER_MAKE, ORV_DRIVE_FOLDER_EXISTING, ORV_DRIVE_FOLDER_PRESENT}) {
            std::string bad;
            EXPECT_EQ(orv_drive_check_folder(d.drive.c_str(), folder.c_str(), mode, &bad), -c.error);
            EXPECT_EQ(bad, planted);
        }
        // Empty targets and a missing "nowhere" show that no mode made anything at a link's
        // target.
        EXPECT_TRUE(fs::is_empty(d.outside));
        EXPECT_TRUE(fs::is_empty(d.drive + "/Elsewhere"));
        EXPECT_FALSE(fs::exists(d.dir.file("nowhere")));
    }
}

// PRESENT passes over missing levels without making any of them, while EXISTING reports −ENOENT
// for the same path.
TEST(DriveFolder, PresentChecksOnlyTheLevelsThatExist) {
    DriveWithOutside d;
    const std::string folder = d.drive + "/Quilo4_Database/analysis/0e";
    EXPECT_EQ(orv_drive_check_folder(d.drive.c_str(), folder.c_str(), ORV_DRIVE_FOLDER_PRESENT), 0);
    EXPECT_EQ(orv_drive_check_folder(d.drive.c_str(), folder.c_str(), ORV_DRIVE_FOLDER_EXISTING), -ENOENT);
    EXPECT_FALSE(fs::exists(d.drive + "/Quilo4_Database"));
}

// Each of these is refused with −EINVAL: the outside folder, a sibling whose name only begins with
// the root's, and paths holding ".." or "." levels. This includes "/./a", which would resolve
// below the root, yet nothing is made for it.
TEST(DriveFolder, RefusesFoldersNotUnderTheRoot) {
    DriveWithOutside d;
    for (const std::string &folder : {d.outside, d.drive + "x/sub", d.drive + "/../outside", d.drive + "/./a"})
        EXPECT_EQ(orv_drive_check_folder(d.drive.c_str(), folder.c_str(), ORV_DRIVE_FOLDER_MAKE), -EINVAL) << folder;
    EXPECT_TRUE(fs::is_empty(d.outside));
    EXPECT_FALSE(fs::exists(d.drive + "/a"));
}

// Runs only when "/dev" has a different st_dev than "/". A level that crosses onto another file
// system is then refused with −EXDEV and named.
TEST(DriveFolder, RefusesALevelOnAnotherFileSystem) {
    struct stat root {}, dev {};
    if (stat("/", &root) != 0 || stat("/dev", &dev) != 0 || root.st_dev == dev.st_dev)
        GTEST_SKIP() << "/dev is on the root's file system here";
    std::string bad;
    EXPECT_EQ(orv_drive_check_folder("/", "/dev", ORV_DRIVE_FOLDER_EXISTING, &bad), -EXDEV);
    EXPECT_EQ(bad, "/dev");
}

// Drops the last path component. A file at the top gives "/", and a bare name gives ".".
TEST(DriveFolder, FolderOf) {
    EXPECT_EQ(orv_folder_of("/a/b/c.sar"), "/a/b");
    EXPECT_EQ(orv_folder_of("/c.sar"), "/");
    EXPECT_EQ(orv_folder_of("c.sar"), ".");
}

// A write never goes through a link in the file's own place; a read still may.
TEST(Ufopen, WritesRefuseALinkAndLeaveItsTargetAlone) {
    orvtest::TempDir dir;
    const std::string target = dir.file("local.db");
    orvtest::writeFileBytes(target, {'k', 'e', 'e', 'p'});
    const std::string link = dir.file("a.wav.beatmark.wav");
    fs::create_symlink(target, link);
    // Every mode that writes is refused, including r+, which creates nothing. With "wbx" the
    // link's name already exists, so either EEXIST or ELOOP is accepted.
    for (const char *mode : {"w", "wb", "w+", "wb+", "a", "a+b", "r+", "rb+", "wbx"}) {
        errno = 0;
        EXPECT_EQ(ufopen(link.c_str(), mode), nullptr) << mode;
        EXPECT_TRUE(errno == ELOOP || errno == EEXIST) << mode << " " << errno;
    }
    EXPECT_EQ(orvtest::readFileBytes(target), (std::vector<unsigned char>{'k', 'e', 'e', 'p'}));
    // A plain read still goes through the link.
    FILE *r = ufopen(link.c_str(), "rb");
    ASSERT_NE(r, nullptr);
    std::fclose(r);
}

// Exercises each mode letter as fopen treats it. Opening over the file in rb+ neither truncates
// nor appends, so "ab" plus "c" and then "x" written at offset 0 gives "xbc". An unknown mode
// gives EINVAL.
TEST(Ufopen, ModesAsFopen) {
    orvtest::TempDir dir;
    const std::string path = dir.file("f");
    FILE *f = ufopen(path.c_str(), "wbx");
    ASSERT_NE(f, nullptr);
    std::fputs("ab", f);
    std::fclose(f);
    errno = 0;
    EXPECT_EQ(ufopen(path.c_str(), "wbx"), nullptr);
    EXPECT_EQ(errno, EEXIST);
    f = ufopen(path.c_str(), "a+b");
    ASSERT_NE(f, nullptr);
    std::fputs("c", f);
    // An update stream needs a positioning call between writing and reading; rewind also moves
    // back to the start so that all three bytes are read.
    std::rewind(f);
    // The fourth byte stays zero, so the three bytes read form a terminated string for
    // EXPECT_STREQ.
    char buf[4] = {};
    EXPECT_EQ(std::fread(buf, 1, 3, f), 3u);
    EXPECT_STREQ(buf, "abc");
    std::fclose(f);
    f = ufopen(path.c_str(), "rb+");
    ASSERT_NE(f, nullptr);
    std::fputs("x", f);
    std::fclose(f);
    EXPECT_EQ(orvtest::readFileBytes(path), (std::vector<unsigned char>{'x', 'b', 'c'}));
    errno = 0;
    EXPECT_EQ(ufopen(path.c_str(), "q"), nullptr);
    EXPECT_EQ(errno, EINVAL);
}

} // namespace
