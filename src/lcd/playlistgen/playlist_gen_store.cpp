// A playlist into the playlists' folder: a temporary made exclusively, synced, renamed into place.
#include "lcd/playlistgen/playlist_gen.h"

#include "orvsys/drivewalk.h"
#include "orvsys/uniquefd.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr char kTempLead[] = ".";
constexpr char kTempEnd[] = ".m3u.tmp";
// The text is written in pieces of about this size: a folder deep down holding many songs makes
// megabytes of lines.
constexpr std::size_t kPiece = 64 * 1024;

// Returns: 0 after every byte of text went to fd, or -errno.
int writeAll(int fd, std::string_view text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? -errno : -EIO;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// Returns: 0 after the playlist's text went to fd, or -errno.
int writePlaylist(int fd, std::string_view below, const std::vector<std::string> &songs) {
    std::string piece = PLAYLIST_GEN_HEAD;
    for (const std::string &song : songs) {
        piece += playlist_gen_lines(below, song);
        if (piece.size() < kPiece) continue;
        if (const int rc = writeAll(fd, piece); rc != 0) return rc;
        piece.clear();
    }
    return writeAll(fd, piece);
}

} // namespace

int playlist_gen_store(int folder, dev_t dev, const std::string &name, std::string_view below,
                       const std::vector<std::string> &songs) {
    const std::string temp = kTempLead + name + kTempEnd;
    if (temp.size() > NAME_MAX) return -ENAMETOOLONG;
    const std::string final = name + ".m3u";
    // The temporary's name is ours: whatever stands there is deleted as the name it is.
    if (unlinkat(folder, temp.c_str(), 0) != 0 && errno != ENOENT) return -errno;
    orv::UniqueFd fd(orv_walk_open_file(folder, temp.c_str(), dev, O_WRONLY | O_CREAT | O_EXCL, 0644));
    if (fd.get() < 0) return fd.get();
    int rc = writePlaylist(fd.get(), below, songs);
    if (rc == 0 && fsync(fd.get()) != 0) rc = -errno;
    if (close(fd.release()) != 0 && rc == 0) rc = -errno;
    if (rc == 0 && renameat(folder, temp.c_str(), folder, final.c_str()) != 0) rc = -errno;
    if (rc != 0) unlinkat(folder, temp.c_str(), 0);
    return rc;
}
