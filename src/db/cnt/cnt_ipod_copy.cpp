#include "db/cnt/cnt_ipod_copy.h"

#include "orvsys/drivefolder.h"
#include "orvsys/driveopen.h"
#include "orvsys/drivewalk.h"
#include "orvsys/lebytes.h"
#include "orvsys/uniquefd.h"

#include <glib.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <span>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace cnt {
namespace {

// Where libgpod looks for the control folder, in its order.
constexpr const char *kControlFolders[] = {"iTunes_Control", "iPod_Control", "iTunes/iTunes_Control"};

struct CopiedFile {
    const char *folder; // below the control folder
    const char *name;
    long long bound;
    bool compressed = false; // inflated into the copy's uncompressed database
};
// libgpod reads the compressed database when there is one, else the uncompressed one: the copy
// holds the first found, always uncompressed.
constexpr CopiedFile kDatabases[] = {{"iTunes", "iTunesCDB", kIpodDatabaseMax, true},
                                     {"iTunes", "iTunesDB", kIpodDatabaseMax}};
constexpr char kInflatedName[] = "iTunesDB";
// The model and capacity, and the time zone in which the player keeps its times.
constexpr CopiedFile kDeviceInfo[] = {{"Device", "SysInfo", kIpodDeviceInfoMax},
                                      {"Device", "SysInfoExtended", kIpodDeviceInfoMax},
                                      {"Device", "Preferences", kIpodDeviceInfoMax}};

// A folder of the player lists this many entries at most while a name is looked for in it.
constexpr std::size_t kEntriesLooked = 10000;
constexpr std::size_t kChunk = 64 * 1024;

// A compressed database: the uncompressed one's "mhbd" header (its own length at offset 4, the
// file's at offset 8, the compression flag at 0xA8), then the zlib stream of everything after it.
constexpr std::size_t kHeaderLengthAt = 4;
constexpr std::size_t kFileLengthAt = 8;
constexpr std::size_t kCompressedFlagAt = 0xA8;
// What the copy's refusals of a compressed database mean, besides the reads' and writes' own.
constexpr int kInflatesPastBound = -EOVERFLOW;
constexpr int kNotInflatable = -EBADMSG;

bool stopped(const std::atomic<bool> *a, const std::atomic<bool> *b) {
    return (a != nullptr && a->load()) || (b != nullptr && b->load());
}

// Returns: the entry of the folder open as `folder` named `wanted`, its own spelling preferred
// to one that differs only in case; empty for none.
std::string findEntry(int folder, const char *wanted) {
    const int listing = fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (listing < 0) return {};
    // The copy shares the folder's position with every other copy: a listing starts at the start.
    if (lseek(listing, 0, SEEK_SET) != 0) {
        close(listing);
        return {};
    }
    orv::DriveWalk walk;
    if (walk.start(listing, std::string(), orv::WalkLimits{0, kEntriesLooked}) != 0) return {};
    std::string found;
    std::string_view name;
    while (walk.next(&name)) {
        if (name == wanted) return std::string(name);
        if (found.empty() && g_ascii_strcasecmp(std::string(name).c_str(), wanted) == 0) found = name;
    }
    return found;
}

// Returns: the levels of `path` ("a/b" gives "a" and "b").
std::vector<std::string> levelsOf(std::string_view path) {
    std::vector<std::string> levels;
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        levels.emplace_back(path.substr(0, slash));
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    }
    return levels;
}

// Opens the folder `path` ("a/b") below the folder open as `from`, level by level, each level's
// name matched as findEntry matches it and opened as the confined open opens folders.
// Returns: the descriptor, or -errno.
int openFolder(int from, dev_t dev, std::string_view path) {
    orv::UniqueFd folder(fcntl(from, F_DUPFD_CLOEXEC, 0));
    if (folder.get() < 0) return -errno;
    for (const std::string &level : levelsOf(path)) {
        const std::string entry = findEntry(folder.get(), level.c_str());
        if (entry.empty()) return -ENOENT;
        const int next = orv_walk_open_folder(folder.get(), entry.c_str(), dev);
        if (next < 0) return next;
        folder.reset(next);
    }
    return folder.release();
}

// The player's root, open, with its file system.
struct Root {
    orv::UniqueFd fd;
    dev_t dev = 0;
};

int openRoot(const char *mount_point, Root *root) {
    root->fd.reset(orv_drive_open_folder(mount_point, mount_point, ORV_DRIVE_FOLDER_EXISTING));
    if (root->fd.get() < 0) return root->fd.get();
    struct stat st {};
    if (fstat(root->fd.get(), &st) != 0) return -errno;
    root->dev = st.st_dev;
    return 0;
}

// Finds the first of kControlFolders that stands below root as a real folder of the player.
// Returns: 0 with *found set, -ENOENT for none, or the refusal of one that stands there as no
// folder of the player (a link, another file system), with *found naming it.
int controlFolder(const Root &root, const char **found) {
    for (const char *candidate : kControlFolders) {
        const orv::UniqueFd fd(openFolder(root.fd.get(), root.dev, candidate));
        *found = candidate;
        if (fd.get() != -ENOENT) return fd.get() < 0 ? fd.get() : 0;
    }
    return -ENOENT;
}

void refuse(const std::string &path, int error, long long bound) {
    if (error == -EFBIG)
        printf("CNT_IPOD: %s is not read: it holds more than %lld bytes\n", orv_drive_shown(path).c_str(),
               bound);
    else if (error == kInflatesPastBound)
        printf("CNT_IPOD: %s is not read: it inflates to more than %lld bytes\n", orv_drive_shown(path).c_str(),
               bound);
    else if (error == kNotInflatable)
        printf("CNT_IPOD: %s is not read: it is no compressed track database that inflates whole\n",
               orv_drive_shown(path).c_str());
    else
        printf("CNT_IPOD: %s is not read: %s\n", orv_drive_shown(path).c_str(), orv_drive_refusal(error));
}

// Returns: a new file `name` of the private folder open as `folder`, for writing, or -errno.
int makePrivateFile(int folder, const char *name) {
    const int fd = openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    return fd >= 0 ? fd : -errno;
}

int writeAll(int fd, const char *data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? -errno : -EIO;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

// Opens the file `file.name` of the folder open as `from` (on dev), found as findEntry finds it,
// as the confined open opens files.
// Returns: the descriptor, -ENOENT when there is no such file, -EFBIG when it is larger than its
// bound, or the open's -errno.
int openPlayerFile(int from, dev_t dev, const CopiedFile &file) {
    const std::string entry = findEntry(from, file.name);
    if (entry.empty()) return -ENOENT;
    orv::UniqueFd in(orv_walk_open_file(from, entry.c_str(), dev, O_RDONLY));
    if (in.get() < 0) return in.get();
    struct stat st {};
    if (fstat(in.get(), &st) != 0) return -errno;
    if (st.st_size > file.bound) return -EFBIG;
    return in.release();
}

// Copies the file `name` of the folder open as `from` (on dev) to a new file of that name in
// the folder open as `to`, at most `bound` bytes.
// Returns: 0, -ENOENT when there is no such file, -EFBIG past the bound, -ECANCELED when a
// flag was set, or the open's or read's -errno.
int copyFile(int from, dev_t dev, int to, const CopiedFile &file, const std::atomic<bool> *a,
             const std::atomic<bool> *b) {
    const orv::UniqueFd in(openPlayerFile(from, dev, file));
    if (in.get() < 0) return in.get();
    const orv::UniqueFd out(makePrivateFile(to, file.name));
    if (out.get() < 0) return out.get();
    std::vector<char> chunk(kChunk);
    long long total = 0;
    for (;;) {
        if (stopped(a, b)) return -ECANCELED;
        const ssize_t n = read(in.get(), chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -errno;
        if (n == 0) return 0;
        // A file that grows while it is read is held to the same bound as one that is large.
        total += n;
        if (total > file.bound) return -EFBIG;
        if (const int written = writeAll(out.get(), chunk.data(), static_cast<std::size_t>(n)); written != 0)
            return written;
    }
}

// Returns: the bytes read into data (fewer only at the file's end), or -errno.
ssize_t readFull(int fd, char *data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = read(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -errno;
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

// A zlib inflation that ends with its owner.
class Inflation {
  public:
    Inflation() { ready_ = inflateInit(&stream_) == Z_OK; }
    ~Inflation() {
        if (ready_) inflateEnd(&stream_);
    }
    Inflation(const Inflation &) = delete;
    Inflation &operator=(const Inflation &) = delete;
    bool ready() const { return ready_; }
    z_stream &stream() { return stream_; }

  private:
    z_stream stream_{};
    bool ready_ = false;
};

// Inflates the compressed database `file.name` of the folder open as `from` (on dev) into a new
// uncompressed database of the folder open as `to`, as libgpod would inflate it in memory, but
// chunk by chunk: what the unit holds at any time is two chunks, and the database libgpod then
// reads whole is held to the same bound as one that came uncompressed. The flags are read
// between chunks, in and out.
// Returns: 0, -ENOENT when there is no such file, -EFBIG when the file itself is past the bound,
// kInflatesPastBound, kNotInflatable for a header or stream that does not inflate to its end,
// -ECANCELED when a flag was set, or the open's, read's or write's -errno.
int inflateFile(int from, dev_t dev, int to, const CopiedFile &file, const std::atomic<bool> *a,
                const std::atomic<bool> *b) {
    const orv::UniqueFd in(openPlayerFile(from, dev, file));
    if (in.get() < 0) return in.get();
    if (stopped(a, b)) return -ECANCELED;

    std::vector<char> input(kChunk), output(kChunk);
    const ssize_t first = readFull(in.get(), input.data(), input.size());
    if (first < 0) return static_cast<int>(first);
    const auto *bytes = reinterpret_cast<const u8 *>(input.data());
    if (first < static_cast<ssize_t>(kFileLengthAt + 4) || std::memcmp(bytes, "mhbd", 4) != 0)
        return kNotInflatable;
    const std::size_t header = orv::getLE32(bytes + kHeaderLengthAt);
    if (header <= kCompressedFlagAt || header > static_cast<std::size_t>(first)) return kNotInflatable;

    const orv::UniqueFd out(makePrivateFile(to, kInflatedName));
    if (out.get() < 0) return out.get();
    // The copy says it is not compressed: libgpod reads it as it reads its own inflation.
    input[kCompressedFlagAt] = 0;
    if (const int written = writeAll(out.get(), input.data(), header); written != 0) return written;

    Inflation inflation;
    if (!inflation.ready()) return -ENOMEM;
    z_stream &z = inflation.stream();
    z.next_in = reinterpret_cast<Bytef *>(input.data() + header);
    z.avail_in = static_cast<uInt>(static_cast<std::size_t>(first) - header);
    long long total = first;
    long long inflated = static_cast<long long>(header);
    for (;;) {
        if (z.avail_in == 0) {
            if (stopped(a, b)) return -ECANCELED;
            const ssize_t n = readFull(in.get(), input.data(), input.size());
            if (n < 0) return static_cast<int>(n);
            // The stream ends before the file does, or the database is damaged.
            if (n == 0) return kNotInflatable;
            total += n;
            if (total > file.bound) return -EFBIG;
            z.next_in = reinterpret_cast<Bytef *>(input.data());
            z.avail_in = static_cast<uInt>(n);
        }
        z.next_out = reinterpret_cast<Bytef *>(output.data());
        z.avail_out = static_cast<uInt>(output.size());
        const int rc = inflate(&z, Z_NO_FLUSH);
        if (rc == Z_MEM_ERROR) return -ENOMEM;
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return kNotInflatable;
        const std::size_t produced = output.size() - z.avail_out;
        inflated += static_cast<long long>(produced);
        if (inflated > file.bound) return kInflatesPastBound;
        if (const int written = writeAll(out.get(), output.data(), produced); written != 0) return written;
        if (rc == Z_STREAM_END) break;
        if (stopped(a, b)) return -ECANCELED;
    }
    // The header gives the file's length, as it would for a database that came uncompressed.
    u8 length[4];
    orv::putLE32(length, static_cast<u32>(inflated));
    if (pwrite(out.get(), length, sizeof length, kFileLengthAt) != static_cast<ssize_t>(sizeof length))
        return errno != 0 ? -errno : -EIO;
    return 0;
}

// Makes the folders of `path` ("a/b") below the folder open as `parent`.
// Returns: the last one's descriptor, or -errno.
int makeFolders(int parent, std::string_view path) {
    orv::UniqueFd folder(fcntl(parent, F_DUPFD_CLOEXEC, 0));
    if (folder.get() < 0) return -errno;
    for (const std::string &level : levelsOf(path)) {
        if (mkdirat(folder.get(), level.c_str(), 0700) != 0 && errno != EEXIST) return -errno;
        const int next = openat(folder.get(), level.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) return -errno;
        folder.reset(next);
    }
    return folder.release();
}

} // namespace

std::string ipod_control_folder(const char *mount_point) {
    if (mount_point == nullptr) return {};
    Root root;
    const char *found = nullptr;
    if (openRoot(mount_point, &root) != 0 || controlFolder(root, &found) != 0) return {};
    return found;
}

IpodCopy::~IpodCopy() {
    if (folder_.empty()) return;
    const orv::UniqueFd parent(
        open(orv_folder_of(folder_.c_str()).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (parent.get() >= 0 && fstat(parent.get(), &st) == 0)
        orv_walk_remove(parent.get(), orv_name_of(folder_.c_str()).c_str(), st.st_dev);
}

int IpodCopy::make(const char *mount_point, const std::atomic<bool> *shutting_down,
                   const std::atomic<bool> *unload_requested) {
    if (mount_point == nullptr || !folder_.empty()) return -EINVAL;
    Root root;
    if (const int opened = openRoot(mount_point, &root); opened != 0) return opened;
    const char *control = nullptr;
    if (const int found = controlFolder(root, &control); found != 0) {
        if (found != -ENOENT) refuse(std::string(mount_point) + "/" + control, found, 0);
        return found;
    }

    std::string made = std::string(g_get_tmp_dir()) + "/player-db-XXXXXX";
    if (mkdtemp(made.data()) == nullptr) return -errno;
    folder_ = made;
    const orv::UniqueFd copyRoot(open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (copyRoot.get() < 0) return -errno;

    // Copies each file that stands on the player (with first_only, only the first), counting them
    // in *copied.
    const auto copyAll = [&](std::span<const CopiedFile> files, int *copied, bool first_only) {
        for (const CopiedFile &file : files) {
            if (first_only && *copied > 0) break;
            const std::string relative = std::string(control) + "/" + file.folder;
            const std::string shown = std::string(mount_point) + "/" + relative;
            const orv::UniqueFd from(openFolder(root.fd.get(), root.dev, relative));
            if (from.get() == -ENOENT) continue;
            if (from.get() < 0) {
                refuse(shown, from.get(), 0);
                return from.get();
            }
            const orv::UniqueFd to(makeFolders(copyRoot.get(), relative));
            const auto copy = file.compressed ? inflateFile : copyFile;
            const int result =
                to.get() < 0 ? to.get() : copy(from.get(), root.dev, to.get(), file, shutting_down, unload_requested);
            if (result == -ENOENT) continue;
            if (result != 0) {
                if (result != -ECANCELED) refuse(shown + "/" + file.name, result, file.bound);
                return result;
            }
            ++*copied;
        }
        return 0;
    };
    int databases = 0, deviceInfo = 0;
    if (const int copied = copyAll(kDatabases, &databases, true); copied != 0) return copied;
    if (databases == 0) return -ENOENT;
    if (const int copied = copyAll(kDeviceInfo, &deviceInfo, false); copied != 0) return copied;
    // No artwork is read from a player: an empty artwork database stands for the player's
    // (libgpod, finding none at all, loses the path it built to look for it).
    const orv::UniqueFd artwork(makeFolders(copyRoot.get(), std::string(control) + "/Artwork"));
    if (artwork.get() < 0) return artwork.get();
    const orv::UniqueFd empty(makePrivateFile(artwork.get(), "ArtworkDB"));
    return empty.get() < 0 ? empty.get() : 0;
}

} // namespace cnt
