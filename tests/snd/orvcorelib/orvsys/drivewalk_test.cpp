// Walks and deletions below a drive's root go from folder descriptor to folder descriptor: a
// link, a pipe, a device node or a mount point in a folder's or a file's place is refused (and
// a device node is never opened: no open reaches its driver, as inotify sees), a folder swapped
// for a link while a walk or a deletion runs turns neither off the drive, and depth and work are
// bounded. The kernel's openat2 and the fall-back without it (a child whose openat2 answers
// ENOSYS) are both run. Outside files stay byte for byte, and unread.
#include "orvsys/driveopen.h"
#include "orvsys/drivewalk.h"

#include "support/plants.h"
#include "support/swapper.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <map>
#include <sched.h>
#include <set>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

// A namespace of its own: the unity build puts this file beside the confined open's tests.
namespace walktest {
namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;

// A drive with songs in folders, and outside it a folder and a file that links lead to, their
// access times two days back.
struct Drive {
    orvtest::TempDir dir;
    std::string root = dir.file("drive");
    std::string outside = dir.file("outside");
    std::map<std::string, std::vector<unsigned char>> outsideBytes;

    Drive() {
        fs::create_directories(root + "/Music/House");
        fs::create_directories(outside + "/deep");
        orvtest::writeFileBytes(root + "/Music/song.mp3", {'s'});
        orvtest::writeFileBytes(root + "/Music/House/a.mp3", {'a'});
        for (const char *name : {"outside-1.mp3", "deep/outside-2.mp3"}) {
            const std::vector<unsigned char> bytes{'o', 'u', 't', static_cast<unsigned char>(name[0])};
            orvtest::writeFileBytes(outside + "/" + name, bytes);
            outsideBytes[name] = bytes;
        }
        age();
    }
    void age() const {
        for (const auto &[name, bytes] : outsideBytes) orvtest::ageAccess(outside + "/" + name);
    }
    // Every outside file there with its bytes and unread since it was aged.
    void expectOutsideUntouched() const {
        for (const auto &[name, bytes] : outsideBytes) {
            const std::string path = outside + "/" + name;
            EXPECT_TRUE(orvtest::unreadSinceAged(path)) << path << " was read";
            EXPECT_EQ(orvtest::readFileBytes(path), bytes) << path;
        }
        age();
    }
    dev_t dev() const {
        struct stat st {};
        stat(root.c_str(), &st);
        return st.st_dev;
    }
};

enum class Plant { FolderLinkOut, FileLinkOut, Dangling, Fifo, Device, File, Folder };

const char *plantName(Plant p) {
    switch (p) {
    case Plant::FolderLinkOut:
        return "folder link";
    case Plant::FileLinkOut:
        return "file link";
    case Plant::Dangling:
        return "dangling link";
    case Plant::Fifo:
        return "fifo";
    case Plant::Device:
        return "device";
    case Plant::File:
        return "file";
    case Plant::Folder:
        return "folder";
    }
    return "";
}

// Puts `what` at <root>/Music/x. Returns: false when it cannot be made (a device node without
// root).
bool plant(const Drive &d, Plant what) {
    const std::string at = d.root + "/Music/x";
    switch (what) {
    case Plant::FolderLinkOut:
        return symlink(d.outside.c_str(), at.c_str()) == 0;
    case Plant::FileLinkOut:
        return symlink((d.outside + "/outside-1.mp3").c_str(), at.c_str()) == 0;
    case Plant::Dangling:
        return symlink(d.dir.file("nowhere").c_str(), at.c_str()) == 0;
    case Plant::Fifo:
        return mkfifo(at.c_str(), 0644) == 0;
    case Plant::Device:
        return mknod(at.c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0;
    case Plant::File:
        orvtest::writeFileBytes(at, {'f'});
        return true;
    case Plant::Folder:
        return mkdir(at.c_str(), 0755) == 0;
    }
    return false;
}

// Runs fn in a child (its own mount namespace with mounts, or with openat2 answering ENOSYS, as
// asked) and returns what fn returned, or "skip: why".
std::string inChild(const std::function<std::string()> &fn, bool withoutOpenat2, bool ownMounts) {
    int out[2];
    if (pipe(out) != 0) return "skip: no pipe";
    const pid_t pid = fork();
    if (pid == 0) {
        close(out[0]);
        std::string result;
        if (ownMounts &&
            (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0))
            result = "skip: no mount namespace of its own";
        if (result.empty() && withoutOpenat2) {
#ifdef SYS_openat2
            sock_filter filter[] = {
                BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
                BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
                BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
                BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            };
            sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
            if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
                prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
                result = "skip: no seccomp filter";
            else if (syscall(SYS_openat2, AT_FDCWD, ".", nullptr, 0) >= 0 || errno != ENOSYS)
                result = "skip: openat2 still answers";
#endif
        }
        if (result.empty()) result = fn();
        const char *p = result.data();
        std::size_t left = result.size();
        while (left > 0) {
            const ssize_t n = write(out[1], p, left);
            if (n <= 0) break;
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        _exit(0);
    }
    close(out[1]);
    std::string result;
    char buf[4096];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) result.append(buf, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return result;
}

struct OpenCase {
    Plant what;
    int folderError; // orv_walk_open_folder
    int readError;   // orv_walk_open_file, O_RDONLY
    int writeError;  // orv_walk_open_file, O_WRONLY | O_CREAT | O_TRUNC
    // orv_walk_open_file with O_PATH, a look only, refuses what a read refuses.
};

const OpenCase kOpenCases[] = {
    {Plant::FolderLinkOut, ELOOP, ELOOP, ELOOP},
    {Plant::FileLinkOut, ELOOP, ELOOP, ELOOP},
    {Plant::Dangling, ELOOP, ELOOP, ELOOP},
    {Plant::Fifo, ENOTDIR, ENXIO, ENXIO},
    {Plant::Device, ENOTDIR, ENXIO, ENXIO},
    {Plant::File, ENOTDIR, 0, 0},
    {Plant::Folder, 0, ENXIO, ENXIO},
};

// Returns: one line per case: the four results and the real opens the plant saw.
std::string openTable() {
    std::string lines;
    for (const OpenCase &c : kOpenCases) {
        Drive d;
        if (!plant(d, c.what)) {
            lines += std::string(plantName(c.what)) + ": not planted\n";
            continue;
        }
        const int music = open((d.root + "/Music").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int results[4] = {};
        const int opens = orvtest::realOpensDuring(d.root + "/Music/x", [&] {
            results[0] = orv_walk_open_folder(music, "x", d.dev());
            results[1] = orv_walk_open_file(music, "x", d.dev(), O_RDONLY);
            results[2] = orv_walk_open_file(music, "x", d.dev(), O_WRONLY | O_CREAT | O_TRUNC);
            results[3] = orv_walk_open_file(music, "x", d.dev(), O_PATH);
        });
        std::string line = plantName(c.what);
        for (int &r : results) {
            line += " " + std::to_string(r < 0 ? -r : 0);
            if (r >= 0) close(r);
        }
        // The regular file and the folder open for real (inotify counts two like opens in a row
        // as one); nothing else ever.
        line += " opens " + std::to_string(opens);
        close(music);
        if (!fs::exists(d.dir.file("nowhere")) && orvtest::unreadSinceAged(d.outside + "/outside-1.mp3") &&
            orvtest::readFileBytes(d.outside + "/outside-1.mp3") == d.outsideBytes["outside-1.mp3"])
            line += " outside untouched";
        lines += line + "\n";
    }
    return lines;
}

std::string expectedOpenTable() {
    std::string lines;
    for (const OpenCase &c : kOpenCases)
        lines += std::string(plantName(c.what)) + " " + std::to_string(c.folderError) + " " +
                 std::to_string(c.readError) + " " + std::to_string(c.writeError) + " " +
                 std::to_string(c.readError) + " opens " +
                 (c.what == Plant::File || c.what == Plant::Folder ? "1" : "0") + " outside untouched\n";
    return lines;
}

TEST(DriveWalk, OpensRefuseWhatIsNoFolderOrRegularFileWithoutOpeningIt) {
    if (getuid() != 0) {
        GTEST_SKIP() << "device nodes need root";
    }
    EXPECT_EQ(openTable(), expectedOpenTable());
    const std::string fallback = inChild(openTable, true, false);
    if (fallback.starts_with("skip:")) {
        GTEST_SKIP() << fallback;
    }
    EXPECT_EQ(fallback, expectedOpenTable()) << "without openat2";
}

TEST(DriveWalk, NamesThatAreNoSingleLevelAreRefused) {
    Drive d;
    const int root = open(d.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (const char *name : {"", ".", "..", "Music/House", "/tmp"}) {
        EXPECT_EQ(orv_walk_open_folder(root, name, d.dev()), -EINVAL) << name;
        EXPECT_EQ(orv_walk_open_file(root, name, d.dev(), O_RDONLY), -EINVAL) << name;
        EXPECT_EQ(orv_walk_remove(root, name, d.dev()), -EINVAL) << name;
    }
    EXPECT_EQ(orv_walk_open_folder(root, nullptr, d.dev()), -EINVAL);
    close(root);
    EXPECT_TRUE(fs::exists(d.root + "/Music/House/a.mp3"));
}

TEST(DriveWalk, FilesAreMadeExclusivelyAndEmptiedOnlyAfterTheChecks) {
    Drive d;
    const int music = open((d.root + "/Music").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int fd = orv_walk_open_file(music, "new.m3u", d.dev(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(write(fd, "abc", 3), 3);
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    close(fd);
    EXPECT_EQ(orv_walk_open_file(music, "new.m3u", d.dev(), O_WRONLY | O_CREAT | O_EXCL), -EEXIST);
    fd = orv_walk_open_file(music, "new.m3u", d.dev(), O_RDWR | O_APPEND);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(write(fd, "d", 1), 1);
    close(fd);
    EXPECT_EQ(orvtest::readFileBytes(d.root + "/Music/new.m3u"),
              (std::vector<unsigned char>{'a', 'b', 'c', 'd'}));
    fd = orv_walk_open_file(music, "new.m3u", d.dev(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(fs::file_size(d.root + "/Music/new.m3u"), 0u);
    // A link at the name of an exclusive make is no file to make.
    ASSERT_EQ(symlink((d.outside + "/made.m3u").c_str(), (d.root + "/Music/link.m3u").c_str()), 0);
    EXPECT_EQ(orv_walk_open_file(music, "link.m3u", d.dev(), O_WRONLY | O_CREAT | O_EXCL), -EEXIST);
    EXPECT_FALSE(fs::exists(d.outside + "/made.m3u"));
    close(music);
}

// Returns: true when a write lock on the file's first byte would meet a lock already held, as
// the open file description `probe` of it asks (an OFD lock meets this process's own record
// locks too).
bool firstByteLocked(int probe) {
    struct flock query {};
    query.l_type = F_WRLCK;
    query.l_whence = SEEK_SET;
    query.l_len = 1;
    return fcntl(probe, F_OFD_GETLK, &query) == 0 && query.l_type != F_UNLCK;
}

// A look (O_PATH) hands back the descriptor its checks were made on: closing it keeps the
// record locks this process holds on the file (SQLite's on a database a connection has open),
// where closing any real descriptor of the file releases them all.
TEST(DriveWalk, ALookKeepsTheProcesssLocksOnTheFile) {
    Drive d;
    const std::string song = d.root + "/Music/song.mp3";
    const int probe = open(song.c_str(), O_RDONLY | O_CLOEXEC);
    const int holder = open(song.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(probe, 0);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_len = 1;
    ASSERT_EQ(fcntl(holder, F_SETLK, &lock), 0);
    ASSERT_TRUE(firstByteLocked(probe));
    const int music = open((d.root + "/Music").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (const int looked : {orv_walk_open_file(music, "song.mp3", d.dev(), O_PATH),
                             orv_drive_open_file(d.root.c_str(), song.c_str(), O_PATH),
                             orv_drive_open_path(song.c_str(), O_PATH | O_NOFOLLOW)}) {
        ASSERT_GE(looked, 0);
        EXPECT_NE(fcntl(looked, F_GETFL) & O_PATH, 0);
        close(looked);
    }
    EXPECT_TRUE(firstByteLocked(probe)) << "a look released the process's lock";
    close(orv_walk_open_file(music, "song.mp3", d.dev(), O_RDONLY));
    EXPECT_FALSE(firstByteLocked(probe)) << "a real descriptor's close releases it: the reason for the look";
    close(music);
    close(holder);
    close(probe);
}

// Returns: every path the walk gave, entering every folder it could, with the refusals of
// folders it could not enter ("path !errno").
V walkAll(const char *root, const char *start, orv::WalkLimits limits = {}) {
    V seen;
    orv::DriveWalk walk;
    if (const int rc = walk.start(root, start, limits); rc < 0) return {"start " + std::to_string(-rc)};
    std::string_view name;
    while (walk.next(&name)) {
        const std::string path = walk.folder_path() + "/" + std::string(name);
        struct stat st {};
        if (walk.look(&st) != 0) continue;
        if (!S_ISDIR(st.st_mode)) {
            seen.push_back(path.substr(std::strlen(root)));
            continue;
        }
        const int rc = walk.enter();
        seen.push_back(path.substr(std::strlen(root)) + (rc < 0 ? " !" + std::to_string(-rc) : "/"));
    }
    if (walk.spent()) seen.push_back("spent");
    std::sort(seen.begin(), seen.end());
    return seen;
}

TEST(DriveWalk, WalkEntersRealFoldersOfTheDriveOnly) {
    Drive d;
    ASSERT_TRUE(plant(d, Plant::FolderLinkOut));
    ASSERT_EQ(symlink((d.outside + "/outside-1.mp3").c_str(), (d.root + "/Music/House/l.mp3").c_str()), 0);
    ASSERT_EQ(mkfifo((d.root + "/Music/House/p.mp3").c_str(), 0644), 0);
    EXPECT_EQ(walkAll(d.root.c_str(), d.root.c_str()),
              (V{"/Music/", "/Music/House/", "/Music/House/a.mp3", "/Music/House/l.mp3", "/Music/House/p.mp3",
                 "/Music/song.mp3", "/Music/x"}));
    EXPECT_EQ(walkAll(d.root.c_str(), (d.root + "/Music/House").c_str()),
              (V{"/Music/House/a.mp3", "/Music/House/l.mp3", "/Music/House/p.mp3"}));
    // A start that is a link, or that leaves the root, is refused.
    EXPECT_EQ(walkAll(d.root.c_str(), (d.root + "/Music/x").c_str()), (V{"start " + std::to_string(ELOOP)}));
    EXPECT_EQ(walkAll(d.root.c_str(), d.outside.c_str()), (V{"start " + std::to_string(EINVAL)}));
    d.expectOutsideUntouched();
}

TEST(DriveWalk, DepthAndEntriesAreBounded) {
    Drive d;
    std::string deep = d.root + "/deep";
    for (int level = 0; level < 5; ++level) deep += "/" + std::to_string(level);
    fs::create_directories(deep);
    orv::WalkLimits limits;
    limits.max_depth = 3;
    EXPECT_EQ(walkAll(d.root.c_str(), (d.root + "/deep").c_str(), limits),
              (V{"/deep/0/", "/deep/0/1/", "/deep/0/1/2/", "/deep/0/1/2/3 !" + std::to_string(ERANGE)}));
    for (int i = 0; i < 40; ++i) orvtest::writeFileBytes(d.root + "/Music/f" + std::to_string(i), {'f'});
    limits = {};
    limits.max_entries = 20; // "." and ".." count: reading them is work too
    const V seen = walkAll(d.root.c_str(), (d.root + "/Music").c_str(), limits);
    EXPECT_EQ(seen.back(), "spent");
    EXPECT_LE(seen.size(), 21u);
    EXPECT_GE(seen.size(), 18u);
}

// A drive of `folders` folders of songs under Music, each with a link off the drive beside it
// to exchange it with.
std::vector<std::pair<std::string, std::string>> swappable(const Drive &d, int folders) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (int i = 0; i < folders; ++i) {
        const std::string folder = d.root + "/Music/f" + std::to_string(i);
        fs::create_directories(folder + "/inner");
        orvtest::writeFileBytes(folder + "/song.mp3", {'s'});
        orvtest::writeFileBytes(folder + "/inner/song.mp3", {'s'});
        const std::string link = d.root + "/.swap" + std::to_string(i);
        fs::create_directory_symlink(d.outside, link);
        pairs.emplace_back(folder, link);
    }
    return pairs;
}

TEST(DriveWalk, FoldersSwappedForLinksDuringTheWalkLeadItNowhere) {
    Drive d;
    auto pairs = swappable(d, 16);
    long swaps = 0;
    std::set<std::string> listed;
    {
        orvtest::Swapper swapper(pairs);
        for (int round = 0; round < 150; ++round) {
            orv::DriveWalk walk;
            ASSERT_EQ(walk.start(d.root.c_str(), (d.root + "/Music").c_str(), {}), 0);
            std::string_view name;
            while (walk.next(&name)) {
                listed.insert(std::string(name));
                struct stat st {};
                if (walk.look(&st) != 0) continue;
                if (S_ISDIR(st.st_mode)) {
                    walk.enter();
                } else if (S_ISREG(st.st_mode)) {
                    // Read as the scan reads a song: through the folder it was listed in.
                    const int fd =
                        orv_walk_open_file(walk.folder_fd(), std::string(name).c_str(), d.dev(), O_RDONLY);
                    char byte;
                    if (fd >= 0) {
                        EXPECT_EQ(read(fd, &byte, 1), 1);
                        close(fd);
                    }
                }
            }
        }
        swaps = swapper.stop();
    }
    ASSERT_GT(swaps, 100) << "the folders were hardly swapped";
    for (const char *outsideName : {"outside-1.mp3", "deep", "outside-2.mp3"})
        EXPECT_EQ(listed.count(outsideName), 0u) << outsideName;
    d.expectOutsideUntouched();
}

TEST(DriveWalk, RemoveDeletesNamesNotWhatTheyName) {
    Drive d;
    fs::create_directories(d.root + "/Music/House/deeper/still");
    orvtest::writeFileBytes(d.root + "/Music/House/deeper/still/b.mp3", {'b'});
    ASSERT_TRUE(plant(d, Plant::FolderLinkOut));
    ASSERT_EQ(symlink((d.outside + "/outside-1.mp3").c_str(), (d.root + "/Music/House/l.mp3").c_str()), 0);
    ASSERT_EQ(mkfifo((d.root + "/Music/House/p").c_str(), 0644), 0);
    if (getuid() == 0) {
        ASSERT_EQ(mknod((d.root + "/Music/House/dev").c_str(), S_IFCHR | 0644, makedev(1, 3)), 0);
    }
    const int root = open(d.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_EQ(orv_walk_remove(root, "Music", d.dev()), 0);
    EXPECT_FALSE(fs::exists(d.root + "/Music"));
    EXPECT_TRUE(fs::is_empty(d.root));
    EXPECT_EQ(orv_walk_remove(root, "Music", d.dev()), -ENOENT);
    // A file and a link go as names of their own.
    orvtest::writeFileBytes(d.root + "/one", {'1'});
    ASSERT_EQ(symlink(d.outside.c_str(), (d.root + "/lnk").c_str()), 0);
    EXPECT_EQ(orv_walk_remove(root, "one", d.dev()), 0);
    EXPECT_EQ(orv_walk_remove(root, "lnk", d.dev()), 0);
    EXPECT_TRUE(fs::is_empty(d.root));
    close(root);
    d.expectOutsideUntouched();
    EXPECT_TRUE(fs::exists(d.outside + "/deep"));
}

TEST(DriveWalk, RemoveStopsAtItsLimitsAndKeepsWhatHoldsTheRest) {
    Drive d;
    fs::create_directories(d.root + "/t/0/1/2/3");
    orvtest::writeFileBytes(d.root + "/t/0/1/2/3/deep.mp3", {'d'});
    orvtest::writeFileBytes(d.root + "/t/top.mp3", {'t'});
    const int root = open(d.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    orv::WalkLimits limits;
    limits.max_depth = 2;
    EXPECT_EQ(orv_walk_remove(root, "t", d.dev(), limits), -ERANGE);
    EXPECT_TRUE(fs::exists(d.root + "/t/0/1/2/3/deep.mp3"));
    EXPECT_FALSE(fs::exists(d.root + "/t/top.mp3"));
    for (int i = 0; i < 50; ++i) orvtest::writeFileBytes(d.root + "/t/f" + std::to_string(i), {'f'});
    limits = {};
    limits.max_entries = 10;
    EXPECT_EQ(orv_walk_remove(root, "t", d.dev(), limits), -ERANGE);
    EXPECT_TRUE(fs::exists(d.root + "/t"));
    EXPECT_EQ(orv_walk_remove(root, "t", d.dev()), 0);
    EXPECT_FALSE(fs::exists(d.root + "/t"));
    close(root);
}

TEST(DriveWalk, FoldersSwappedForLinksDuringARemoveDeleteNothingOffTheDrive) {
    long swaps = 0;
    for (int round = 0; round < 30; ++round) {
        Drive d;
        auto pairs = swappable(d, 16);
        const int root = open(d.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        {
            orvtest::Swapper swapper(pairs);
            orv_walk_remove(root, "Music", d.dev());
            swaps += swapper.stop();
        }
        close(root);
        d.expectOutsideUntouched();
        ASSERT_FALSE(testing::Test::HasFailure()) << "round " << round;
    }
    EXPECT_GT(swaps, 100) << "the folders were hardly swapped";
}

// Another file system inside the drive (a tmpfs mounted on one of its folders, a file of it
// mounted over one of its files), in a mount namespace of the child's own.
std::string otherFileSystem() {
    Drive d;
    const std::string mnt = d.root + "/Music/mnt";
    fs::create_directories(mnt);
    orvtest::writeFileBytes(d.root + "/Music/over.mp3", {'u'});
    if (mount("none", mnt.c_str(), "tmpfs", 0, nullptr) != 0) return "skip: no tmpfs";
    orvtest::writeFileBytes(mnt + "/other.mp3", {'o'});
    if (mount((mnt + "/other.mp3").c_str(), (d.root + "/Music/over.mp3").c_str(), nullptr, MS_BIND,
              nullptr) != 0)
        return "skip: no bind mount";
    std::string lines;
    const int music = open((d.root + "/Music").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    lines += "folder " + std::to_string(-orv_walk_open_folder(music, "mnt", d.dev())) + "\n";
    lines += "file " + std::to_string(-orv_walk_open_file(music, "over.mp3", d.dev(), O_RDONLY)) + "\n";
    lines += "through the folder " +
             std::to_string(-orv_drive_open_file(d.root.c_str(), (mnt + "/other.mp3").c_str(), O_RDONLY)) +
             "\n";
    for (const std::string &seen : walkAll(d.root.c_str(), d.root.c_str())) lines += "walk " + seen + "\n";
    const int root = open(d.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    lines += "remove " + std::to_string(orv_walk_remove(root, "Music", d.dev()) < 0 ? 1 : 0) + "\n";
    lines += std::string("kept ") + (fs::exists(mnt + "/other.mp3") ? "yes" : "no") + "\n";
    close(root);
    close(music);
    umount2((d.root + "/Music/over.mp3").c_str(), MNT_DETACH);
    umount2(mnt.c_str(), MNT_DETACH);
    return lines;
}

TEST(DriveWalk, AnotherFileSystemInsideTheDriveIsNeitherEnteredNorEmptied) {
    const std::string want = "folder " + std::to_string(EXDEV) + "\nfile " + std::to_string(EXDEV) +
                             "\nthrough the folder " + std::to_string(EXDEV) +
                             "\nwalk /Music/\nwalk /Music/House/\n" +
                             "walk /Music/House/a.mp3\nwalk /Music/mnt !" + std::to_string(EXDEV) +
                             "\nwalk /Music/over.mp3\nwalk /Music/song.mp3\nremove 1\nkept yes\n";
    for (const bool withoutOpenat2 : {false, true}) {
        testing::internal::CaptureStdout();
        const std::string seen = inChild(otherFileSystem, withoutOpenat2, true);
        testing::internal::GetCapturedStdout();
        if (seen.starts_with("skip:")) {
            GTEST_SKIP() << seen;
        }
        EXPECT_EQ(seen, want) << (withoutOpenat2 ? "without openat2" : "with openat2");
    }
}

} // namespace
} // namespace walktest
