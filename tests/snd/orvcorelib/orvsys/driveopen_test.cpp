// Files on a drive are opened confined to it: no link followed at any level, nothing that waits,
// nothing that is not a regular file, and nothing planted opened for real. Each planted case
// leaves its outside target untouched, its access time included.
#include "orvsys/driveopen.h"
#include "orvsys/orvconfig.h"
#include "orvsys/ufopen.h"

#include "support/plants.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// A drive with a song, and an outside file whose access time lies two days back, so that any
// read of it (even under relatime) moves it.
struct Drive {
    orvtest::TempDir dir;
    std::string root = dir.file("drive");
    std::string outside = dir.file("outside.bin");
    std::string outsideFolder = dir.file("outside");
    Drive() {
        fs::create_directories(root + "/Music");
        fs::create_directories(outsideFolder);
        orvtest::writeFileBytes(root + "/Music/song.mp3", {'s', 'o', 'n', 'g'});
        orvtest::writeFileBytes(outside, {'o', 'u', 't'});
        orvtest::writeFileBytes(outsideFolder + "/song.mp3", {'o', 'u', 't'});
        orvtest::ageAccess(outside);
        orvtest::ageAccess(outsideFolder + "/song.mp3");
    }
};

enum class Plant { Fifo, LinkOut, FolderLinkOut, Device, Socket, Folder, Dangling };

// Puts `plant` in the place of `<root>/Music/x.sar` (or of the Music folder).
void plant(const Drive &d, Plant what, const std::string &file) {
    switch (what) {
    case Plant::Fifo:
        ASSERT_EQ(mkfifo(file.c_str(), 0644), 0);
        break;
    case Plant::LinkOut:
        fs::create_symlink(d.outside, file);
        break;
    case Plant::FolderLinkOut:
        fs::remove_all(d.root + "/Music");
        fs::create_directory_symlink(d.outsideFolder, d.root + "/Music");
        break;
    case Plant::Device:
        if (mknod(file.c_str(), S_IFCHR | 0644, makedev(1, 3)) != 0) GTEST_SKIP() << "mknod needs root";
        break;
    case Plant::Socket: {
        const int s = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (file.size() >= sizeof(addr.sun_path)) GTEST_SKIP() << "socket path too long";
        std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", file.c_str());
        ASSERT_EQ(bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
        close(s);
        break;
    }
    case Plant::Folder:
        fs::create_directory(file);
        break;
    case Plant::Dangling:
        fs::create_symlink(d.dir.file("nowhere"), file);
        break;
    }
}

struct Case {
    const char *name;
    Plant what;
    const char *file; // below the drive's root
    int error;
};

const Case kCases[] = {
    {"pipe", Plant::Fifo, "/Music/x.sar", ENXIO},
    {"link off the drive", Plant::LinkOut, "/Music/x.sar", ELOOP},
    {"folder linked off the drive", Plant::FolderLinkOut, "/Music/song.mp3", ELOOP},
    {"device", Plant::Device, "/Music/x.sar", ENXIO},
    {"socket", Plant::Socket, "/Music/x.sar", ENXIO},
    {"folder", Plant::Folder, "/Music/x.sar", ENXIO},
    {"dangling link", Plant::Dangling, "/Music/x.sar", ELOOP},
};

TEST(DriveOpen, RefusesEveryPlantedFileForEveryModeWithoutWaiting) {
    for (const Case &c : kCases) {
        for (const int flags : {O_RDONLY, O_WRONLY | O_CREAT | O_TRUNC, O_RDWR, O_WRONLY | O_APPEND | O_CREAT}) {
            SCOPED_TRACE(std::string(c.name) + " flags " + std::to_string(flags));
            Drive d;
            const std::string file = d.root + c.file;
            plant(d, c.what, file);
            if (testing::Test::IsSkipped()) return;
            // A pipe or a device opened the usual way would wait here for good; nothing planted
            // is opened for real to find out what it is (a device's driver would see that open).
            int fd = 0;
            const auto open = [&] { fd = orv_drive_open_file(d.root.c_str(), file.c_str(), flags); };
            EXPECT_EQ(orvtest::realOpensDuring(file, open), 0);
            EXPECT_EQ(fd, -c.error);
            if (fd >= 0) close(fd);
            // The access times first: reading the bytes here would move them.
            EXPECT_TRUE(orvtest::unreadSinceAged(d.outside));
            EXPECT_TRUE(orvtest::unreadSinceAged(d.outsideFolder + "/song.mp3"));
            EXPECT_EQ(orvtest::readFileBytes(d.outside), (std::vector<unsigned char>{'o', 'u', 't'}));
            EXPECT_FALSE(fs::exists(d.dir.file("nowhere")));
        }
    }
}

TEST(DriveOpen, OpensRegularFilesThatBlockAsUsual) {
    Drive d;
    const std::string song = d.root + "/Music/song.mp3";
    const int fd = orv_drive_open_file(d.root.c_str(), song.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    char buf[8] = {};
    EXPECT_EQ(read(fd, buf, sizeof buf), 4);
    close(fd);

    // Made, emptied and written through the same checks; at the root's own level too.
    const std::string made = d.root + "/made.wav";
    FILE *f = orv_drive_fopen(d.root.c_str(), made.c_str(), "wb+");
    ASSERT_NE(f, nullptr);
    std::fputs("abc", f);
    std::fclose(f);
    f = orv_drive_fopen(d.root.c_str(), made.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_EQ(fs::file_size(made), 0u);
    errno = 0;
    EXPECT_EQ(orv_drive_fopen(d.root.c_str(), made.c_str(), "wbx"), nullptr);
    EXPECT_EQ(errno, EEXIST);
}

// A busy program's descriptors reach numbers such as ENXIO (6), EXDEV (18) or ELOOP (40): a file
// opened at one of them is opened, not a refusal to be printed or acted on.
TEST(DriveOpen, ADescriptorNumberedLikeARefusalIsNoRefusal) {
    Drive d;
    const std::string song = d.root + "/Music/song.mp3";
    const int refusals[] = {ENXIO, EXDEV, ENOTDIR, EINVAL, ELOOP};
    const auto isRefusalNumber = [&](int fd) { return std::find(std::begin(refusals), std::end(refusals), fd) != std::end(refusals); };
    // Fill the descriptors past the highest, then free those numbers: the opens take the lowest
    // free ones (the walk's own folder descriptors too, so not every number goes to a file).
    std::vector<int> held;
    for (int fd = open("/dev/null", O_RDONLY | O_CLOEXEC); fd >= 0; fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) {
        held.push_back(fd);
        if (fd > ELOOP) break;
    }
    for (const int fd : held)
        if (isRefusalNumber(fd)) close(fd);
    testing::internal::CaptureStdout();
    std::vector<int> opened;
    for (int i = 0; i < 2 * static_cast<int>(std::size(refusals)); i++)
        opened.push_back(orv_drive_open_file(d.root.c_str(), song.c_str(), O_RDONLY));
    const std::string lines = testing::internal::GetCapturedStdout();
    for (const int fd : opened) {
        EXPECT_GE(fd, 0);
        EXPECT_FALSE(orv_drive_refused(fd)) << fd;
    }
    EXPECT_EQ(lines.find("refused"), std::string::npos) << lines;
    EXPECT_TRUE(std::any_of(opened.begin(), opened.end(), isRefusalNumber))
        << "no file was opened at such a number: " << testing::PrintToString(opened);
    for (const int fd : opened)
        if (fd >= 0) close(fd);
    for (const int fd : held)
        if (!isRefusalNumber(fd)) close(fd);
}

TEST(DriveOpen, RefusesPathsThatLeaveTheRoot) {
    Drive d;
    for (const std::string &path : {d.outside, d.root + "x/song.mp3", d.root + "/../outside.bin",
                                    d.root + "/Music/../../outside.bin", d.root + "/Music/", d.root + "/."}) {
        EXPECT_EQ(orv_drive_open_file(d.root.c_str(), path.c_str(), O_RDONLY), -EINVAL) << path;
    }
    EXPECT_TRUE(orvtest::unreadSinceAged(d.outside));
    EXPECT_STREQ(orv_drive_refusal(-ENXIO), "it is no regular file");
    EXPECT_STREQ(orv_drive_refusal(ELOOP), "it is a symbolic link");
}

// Readers that only take a path: below a registered root they are confined; elsewhere a read may
// follow a link (the unit's own files), but nothing waits and only regular files open.
TEST(DriveOpen, UfopenConfinesPathsBelowARegisteredRoot) {
    Drive d;
    const std::string file = d.root + "/Music/song.mp3";
    plant(d, Plant::FolderLinkOut, file);
    FILE *f = ufopen(file.c_str(), "rb");
    ASSERT_NE(f, nullptr) << "an unregistered path reads through links as fopen does";
    std::fclose(f);
    orvtest::ageAccess(d.outsideFolder + "/song.mp3");

    orv_drive_roots_add((d.root + "/").c_str());
    orv_drive_roots_add(d.root.c_str());
    EXPECT_EQ(orv_drive_root_of(file.c_str()), d.root);
    EXPECT_EQ(orv_drive_root_of((d.root + "x/a").c_str()), "");
    errno = 0;
    EXPECT_EQ(ufopen(file.c_str(), "rb"), nullptr);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_TRUE(orvtest::unreadSinceAged(d.outsideFolder + "/song.mp3"));
    // Added twice, removed twice.
    orv_drive_roots_remove(d.root.c_str());
    EXPECT_EQ(orv_drive_root_of(file.c_str()), d.root);
    orv_drive_roots_remove(d.root.c_str());
    EXPECT_EQ(orv_drive_root_of(file.c_str()), "");

    // A pipe anywhere, registered or not, is refused at once for every mode.
    const std::string pipe = d.dir.file("pipe");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
    for (const char *mode : {"rb", "wb", "rb+", "a+b"}) {
        errno = 0;
        EXPECT_EQ(ufopen(pipe.c_str(), mode), nullptr) << mode;
        EXPECT_EQ(errno, ENXIO) << mode;
    }
}

// The descriptor form of ufopen's rule, and the folder open of the writers that make a file
// beside its old one: confined below a registered root, with a line naming what is refused.
TEST(DriveOpen, PathOpensAreConfinedBelowARegisteredRoot) {
    Drive d;
    const std::string file = d.root + "/Music/song.mp3";
    plant(d, Plant::FolderLinkOut, file);
    int fd = orv_drive_open_path(file.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0) << "an unregistered path reads through links";
    if (fd >= 0) close(fd);
    fd = orv_drive_open_path_folder((d.root + "/Music").c_str());
    EXPECT_GE(fd, 0);
    if (fd >= 0) close(fd);
    orvtest::ageAccess(d.outsideFolder + "/song.mp3");

    orv_drive_roots_add(d.root.c_str());
    testing::internal::CaptureStdout();
    EXPECT_EQ(orv_drive_open_path(file.c_str(), O_RDONLY), -ELOOP);
    EXPECT_EQ(orv_drive_open_path_folder((d.root + "/Music").c_str()), -ELOOP);
    const std::string lines = testing::internal::GetCapturedStdout();
    orv_drive_roots_remove(d.root.c_str());
    if constexpr (orv::kDeviceConfig) {
        EXPECT_NE(lines.find("Drive: " + file + " is refused: it is a symbolic link\n"), std::string::npos) << lines;
    }
    EXPECT_TRUE(orvtest::unreadSinceAged(d.outsideFolder + "/song.mp3"));

    // Unregistered, a write never goes through a link in the file's own place, and nothing waits.
    Drive other;
    const std::string linked = other.root + "/Music/x.sar";
    plant(other, Plant::LinkOut, linked);
    EXPECT_EQ(orv_drive_open_path(linked.c_str(), O_WRONLY | O_CREAT | O_TRUNC), -ELOOP);
    EXPECT_EQ(orvtest::readFileBytes(other.outside), (std::vector<unsigned char>{'o', 'u', 't'}));
    const std::string pipe = other.root + "/Music/pipe";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
    EXPECT_EQ(orv_drive_open_path(pipe.c_str(), O_RDONLY), -ENXIO);
    EXPECT_EQ(orv_path_of_fd(7), "/proc/self/fd/7");
}

TEST(DriveOpen, LongestRootWins) {
    orv_drive_roots_add("/mnt/a");
    orv_drive_roots_add("/mnt/a/inner");
    EXPECT_EQ(orv_drive_root_of("/mnt/a/inner/x.mp3"), "/mnt/a/inner");
    EXPECT_EQ(orv_drive_root_of("/mnt/a/x.mp3"), "/mnt/a");
    EXPECT_EQ(orv_drive_root_of("/mnt/ab/x.mp3"), "");
    orv_drive_roots_remove("/mnt/a");
    orv_drive_roots_remove("/mnt/a/inner");
}

} // namespace
