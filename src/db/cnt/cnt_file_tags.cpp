#include "db/cnt/cnt_file_tags.h"
#include "db/cnt/cnt_id3.h"
#include "db/cnt/cnt_song_check.h"
#include "db/cnt/cnt_taglib.h"
#include "db/cnt/cnt_walk.h"

#include <cstdlib>
#include <cstring>

int cnt_read_file_tags(const char *path, u64 file_size, DbSongRec *song) {
    if (path == nullptr || song == nullptr) return -1;
    const char *format = cnt_format_of(path);
    int result = 0;
    if (format != nullptr && std::strcmp(format, "MP3") == 0) {
        // libid3tag reads chapters as plain frames, but a file the scan lists as bad is refused
        // here alike.
        result = cnt_walk_song_file(path, format) == CntWalk::ok ? cnt_read_id3_tags(path, song) : -1;
    } else {
        if (format != nullptr && song->format == nullptr) song->format = db_alloc_rec_string(format);
        result = cnt_read_taglib_tags(path, file_size, song);
    }
    if (result == 0) cnt_check_song_rec(song, file_size);
    return result;
}
