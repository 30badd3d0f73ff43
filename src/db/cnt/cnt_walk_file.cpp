/*
 * Maps walk results to messages, and routes a song, by path or open descriptor, to the walker for
 * its format name. The path form opens the file and passes its descriptor on; the descriptor form
 * wraps a regular file, sized by fstat, as a source.
 */
#include "db/cnt/cnt_walk.h"

#include "db/cnt/cnt_song_file.h"

#include <sys/stat.h>

#include <cstring>

// Ok maps to an empty string; the final return covers values outside the enumeration.
const char *cnt_walk_text(CntWalk result) {
    switch (result) {
    case CntWalk::ok:
        return "";
    case CntWalk::too_deep:
        return "Tags nested too deep";
    case CntWalk::too_many:
        return "Too many tag or chunk entries";
    case CntWalk::too_large:
        return "Tag items too large";
    case CntWalk::hidden:
        return "Tags that cannot be checked";
    }
    return "";
}

CntWalk cnt_walk_song_fd(int fd, const char *format, CntWalkMarks *marks) {
    if (fd < 0 || format == nullptr) return CntWalk::hidden;
    const bool mp4 = std::strcmp(format, "MP4") == 0, wav = std::strcmp(format, "WAV") == 0,
               aiff = std::strcmp(format, "AIFF") == 0, flac = std::strcmp(format, "FLAC") == 0,
               mp3 = std::strcmp(format, "MP3") == 0;
    // A format outside these five cannot be walked, so it counts as hidden.
    if (!mp4 && !wav && !aiff && !flac && !mp3) return CntWalk::hidden;
    struct stat info {};
    // A failed fstat reports ok: nothing is walked.
    if (fstat(fd, &info) != 0) return CntWalk::ok;
    if (!S_ISREG(info.st_mode)) return CntWalk::hidden;
    const std::unique_ptr<CntWalkSource> source = cnt_walk_file_source(fd, static_cast<u64>(info.st_size));
    if (mp4) return cnt_walk_mp4(*source);
    // The aiff flag selects big-endian chunk sizes.
    if (wav || aiff) return cnt_walk_riff(*source, aiff, marks);
    if (flac) return cnt_walk_flac(*source, marks);
    // Only MP3 reaches here: its ID3 tag must start at offset 0 with the "ID3" magic.
    return cnt_walk_id3(*source, 0, true, nullptr, marks);
}

CntWalk cnt_walk_song_file(const char *path, const char *format) {
    if (path == nullptr || format == nullptr) return CntWalk::hidden;
    const CntSongFile file(path);
    // A refused open counts as hidden; any other failure reports ok.
    if (!file.ok()) return file.refused() ? CntWalk::hidden : CntWalk::ok;
    return cnt_walk_song_fd(file.fd(), format);
}
