// Writing a playlist record as an extended M3U file on its drive.
#include "db/cnt/cnt_m3u.h"
#include "db/cnt/cnt_names.h"

#include "db/drives/db_drive_paths.h"
#include "db/connect/db_fs.h"
#include "db/connect/db_handles.h"
#include "db/drives/db_paths.h"
#include "db/records/db_song_read.h"
#include "orvsys/driveopen.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// A title goes on the "#EXTINF" line; a line break in it would make its rest a path line.
std::string lineSafe(const char *text) {
    std::string safe = text != nullptr ? text : "";
    for (char &c : safe) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) c = ' ';
    }
    return safe;
}

// Appends the two lines of a song, or nothing when it cannot be read or is on another drive.
void appendSong(const DbPlaylistRec *playlist, u32 song_id, std::string *out) {
    DbSongRec *song = db_get_ddb_song_rec(song_id);
    if (song == nullptr) return;
    if (song->deviceID != playlist->deviceID) {
        printf("DB: Error - Playlist entry appears to be from a different device\n");
        db_free_song_rec(song);
        return;
    }
    const DbText mount(db_alloc_dev_root(song->deviceID));
    std::string path = db_mark_relative_path(song->filepath, mount ? mount.get() : "");
    cnt_set_path_divide_char(path.data(), '\\');
    char seconds[16];
    snprintf(seconds, sizeof seconds, "%u", song->playtime / 1000);
    out->append("#EXTINF:").append(seconds).append(",").append(lineSafe(song->title)).append("\r\n");
    out->append("..").append(path).append("\r\n");
    db_free_song_rec(song);
}

bool writeAll(int fd, const std::string &data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t wrote = write(fd, data.data() + done, data.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

} // namespace

dbRtnCode cnt_create_m3u_playlist(const DbPlaylistRec *playlist) {
    if (playlist == nullptr || playlist->filepath == nullptr) return DBRC_DB_NOT_FOUND;
    std::string text = "#EXTM3U\r\n";
    for (u32 i = 0; i < playlist->list_length && playlist->songlist != nullptr; ++i)
        appendSong(playlist, playlist->songlist[i], &text);
    // Whatever stands at the path on a drive, a pipe or a link (in the file's place or on its way),
    // is not written through.
    const int fd = orv_drive_open_path(playlist->filepath, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        printf("CNT_M3U: cannot create %s: %s\n", playlist->filepath, orv_drive_refusal(fd));
        return DBRC_FILE_IO_ERROR;
    }
    const bool written = writeAll(fd, text) && db_sync_to_disk(fd) == 0;
    const int writeErrno = errno;
    const bool closed = close(fd) == 0;
    if (!written || !closed) {
        printf("CNT_M3U: writing %s failed: %s\n", playlist->filepath, std::strerror(written ? errno : writeErrno));
        return DBRC_FILE_IO_ERROR;
    }
    return DBRC_OK;
}
