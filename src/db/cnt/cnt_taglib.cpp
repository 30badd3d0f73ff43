#include "db/cnt/cnt_taglib.h"
#include "db/cnt/cnt_adts.h"
#include "db/cnt/cnt_id3_inflate.h"
#include "db/cnt/cnt_song_check.h"
#include "db/cnt/cnt_song_file.h"
#include "db/cnt/cnt_song_new.h"
#include "db/cnt/cnt_tag_text.h"
#include "db/cnt/cnt_taglib_stream.h"
#include "db/cnt/cnt_walk.h"

#include "db/drives/db_paths.h"
#include "db/text/db_text_bound.h"
#include "db/records/db_writers.h"

#include <glib.h>
#include <taglib/aifffile.h>
#include <taglib/audioproperties.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/tag_c.h>
#include <taglib/tfile.h>
#include <taglib/tpropertymap.h>
#include <taglib/wavfile.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

std::mutex taglib_mutex;

namespace {

void store(char **field, const char *text) {
    const std::string trimmed = cnt_trimmed(text);
    if (trimmed.empty()) return;
    // Cut to the bound of every text the library keeps, before it goes anywhere.
    char *copy = db_alloc_rec_string(db_cut_text(trimmed).c_str());
    if (copy == nullptr) return;
    std::free(*field);
    *field = copy;
}

u32 saturatedProduct(int value, u32 factor) {
    if (value <= 0) return 0;
    const u64 product = static_cast<u64>(value) * factor;
    return product > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<u32>(product);
}

// The play time in ms. The C interface's length is in whole seconds, cut down: a song of 3:50.6
// would be listed as 03:50 while its deck and, once analysed, every screen show 03:51. The C
// interface's audio properties are TagLib's own AudioProperties object behind an opaque type, and
// that object keeps the length in milliseconds.
u32 playtimeMs(const TagLib_AudioProperties *audio) {
    const int ms = reinterpret_cast<const TagLib::AudioProperties *>(audio)->lengthInMilliseconds();
    return ms > 0 ? static_cast<u32>(ms) : 0;
}

// Returns: every value of the field key, joined (cnt_joined_values), where the C interface's tag
// has the field (single); single when the file's properties have none. The C interface gives one
// text per field, and a FLAC with two ARTIST comments reads "X Y" there. As with the audio
// properties, the C interface's file is TagLib's own File object, whose properties reach the
// format's own tag. A field only the properties have (a WAV file's RIFF INFO) stays unread, as
// the scan has always read those files.
std::string allValues(const TagLib::PropertyMap &properties, const char *key, const char *single) {
    const auto found = properties.find(key);
    if (cnt_trimmed(single).empty() || found == properties.end() || found->second.isEmpty())
        return cnt_trimmed(single);
    std::vector<std::string> values;
    for (const TagLib::String &value : found->second) values.push_back(value.to8Bit(true));
    return cnt_joined_values(values);
}

bool isSessionWav(const DbDevRec *drive, const char *file_path) {
    const std::size_t length = std::strlen(file_path);
    if (length < 4 || g_ascii_strcasecmp(file_path + length - 4, ".wav") != 0) return false;
    const char *relative = db_mark_relative_path(file_path, drive->device_root);
    static constexpr char kFolder[] = "/Quilo4_Sessions/";
    return std::strncmp(relative, kFolder, sizeof kFolder - 1) == 0;
}

// A file as TagLib reads it: its stream (declared first, so that it outlives the file) and the
// reader of its format.
struct TaglibFile {
    std::unique_ptr<CntMarkedStream> stream;
    std::unique_ptr<TagLib::File> file;
};

// The type comes from the library's map of extensions, not from TagLib's guess by the name: the
// path it opens names the opened file (cnt_song_file.h) and has no extension, and TagLib's own
// list has no ".aac". TagLib reads the file through a stream that shows it the walk's marks.
TaglibFile openAsMapped(const char *path, const char *format, CntWalkMarks marks) {
    const std::string_view f = format != nullptr ? format : "";
    TaglibFile opened;
    if (f != "MP4" && f != "FLAC" && f != "WAV" && f != "AIFF" && f != "MP3") return opened;
    opened.stream = std::make_unique<CntMarkedStream>(path, std::move(marks));
    TagLib::IOStream *stream = opened.stream.get();
    TagLib::ID3v2::FrameFactory *frames = TagLib::ID3v2::FrameFactory::instance();
    if (f == "MP4") opened.file = std::make_unique<TagLib::MP4::File>(stream);
    if (f == "FLAC") opened.file = std::make_unique<TagLib::FLAC::File>(stream, frames);
    if (f == "WAV") opened.file = std::make_unique<TagLib::RIFF::WAV::File>(stream);
    if (f == "AIFF") opened.file = std::make_unique<TagLib::RIFF::AIFF::File>(stream);
    if (f == "MP3") opened.file = std::make_unique<TagLib::MPEG::File>(stream, frames);
    return opened;
}

bool isAacName(const char *path) {
    const std::size_t length = std::strlen(path);
    return length >= 4 && g_ascii_strcasecmp(path + length - 4, ".aac") == 0;
}

// Under taglib_mutex. Returns: 0, or -1 when TagLib cannot read the file.
int readOpened(const char *opened_path, CntWalkMarks marks, DbSongRec *song) {
    const TaglibFile opened = openAsMapped(opened_path, song->format, std::move(marks));
    const std::unique_ptr<TagLib::File> &owned = opened.file;
    if (owned == nullptr || !owned->isValid()) return -1;
    // The C interface's files are TagLib's own.
    const TagLib_File *file = reinterpret_cast<const TagLib_File *>(owned.get());
    if (const TagLib_Tag *tag = taglib_file_tag(file); tag != nullptr) {
        const TagLib::PropertyMap properties = owned->properties();
        store(&song->title, allValues(properties, "TITLE", taglib_tag_title(tag)).c_str());
        store(&song->artist, allValues(properties, "ARTIST", taglib_tag_artist(tag)).c_str());
        store(&song->album, allValues(properties, "ALBUM", taglib_tag_album(tag)).c_str());
        store(&song->genre, allValues(properties, "GENRE", taglib_tag_genre(tag)).c_str());
        store(&song->comments, taglib_tag_comment(tag));
        const unsigned year = taglib_tag_year(tag), track = taglib_tag_track(tag);
        song->year = static_cast<u16>(year > 0xFFFF ? 0xFFFF : year);
        song->trackNum = static_cast<u16>(track > 0xFFFF ? 0xFFFF : track);
    }
    if (const TagLib_AudioProperties *audio = taglib_file_audioproperties(file); audio != nullptr) {
        song->playtime = playtimeMs(audio);
        song->bitrate = saturatedProduct(taglib_audioproperties_bitrate(audio), 1000);
    }
    return 0;
}

// Says which compressed frames TagLib is not to read (the first few by their ids).
void sayMarked(const char *path, const CntWalkMarks &marks) {
    if (marks.empty()) return;
    constexpr std::size_t kNamed = 4;
    std::string ids;
    for (std::size_t i = 0; i < marks.size() && i < kNamed; ++i) ids += (i > 0 ? ", " : "") + std::string(marks[i].frame);
    if (marks.size() > kNamed) ids += " and " + std::to_string(marks.size() - kNamed) + " more";
    const bool one = marks.size() == 1;
    printf("Tag frame%s %s of %s not read: %s not inflate within %u bytes\n", one ? "" : "s", ids.c_str(), path,
           one ? "it does" : "they do", CNT_ID3_MAX_TEXT_FRAME);
}

int readWithTaglib(const char *path, DbSongRec *song) {
    // TagLib opens by name and would follow whatever stands at the song's path: it reads the
    // file opened here, on the drive, instead.
    const CntSongFile opened(path);
    if (!opened.ok()) return -1;
    // TagLib recurses, lists and reads items whole without bounds of its own: only a file whose
    // container is within them reaches it. A song whose tags alone would take more memory than
    // the unit can spare is still a song: it is listed by its name, untagged.
    CntWalkMarks marks;
    const CntWalk walked = cnt_walk_song_fd(opened.fd(), song->format, &marks);
    if (walked == CntWalk::too_large) {
        printf("Tags of %s not read: %s\n", path, cnt_walk_text(walked));
        return 0;
    }
    if (walked != CntWalk::ok) return -1;
    // A compressed frame that would inflate past what the unit keeps of it is left unread; the
    // tag's other frames are read.
    sayMarked(path, marks);
    const std::lock_guard<std::mutex> lock(taglib_mutex);
    taglib_set_strings_unicode(1);
    int result = -1;
    // TagLib allocates with new: memory that runs out while it reads a stranger's file ends
    // that read, not the unit.
    try {
        result = readOpened(opened.path(), std::move(marks), song);
    } catch (const std::exception &failure) {
        printf("Tags of %s not read: %s\n", path, failure.what());
        result = -1;
    }
    taglib_tag_free_strings();
    return result;
}

} // namespace

int cnt_read_taglib_tags(const char *path, u64 file_size, DbSongRec *song) {
    if (path == nullptr || song == nullptr || file_size > CNT_TAGLIB_MAX_FILE_SIZE) return -1;
    // An ".aac" file may be an MP4 file or a bare ADTS stream, which the decks play but TagLib
    // cannot open: its bytes decide, as they do for the decoder.
    if (isAacName(path) && cnt_is_adts_file(path)) return cnt_read_adts_tags(path, song);
    return readWithTaglib(path, song);
}

int cnt_add_tag_song_rec(sqlite3 *ddb_con, sqlite3_stmt *insert_stmt, sqlite3_stmt *update_stmt,
                         const DbDevRec *drive, const char *file_path, u64 file_size, u32 m_time, u32 song_id,
                         bool modified) {
    if (drive == nullptr || file_path == nullptr) return -1;
    DbSongRec *song = cnt_new_song_rec(song_id, drive->deviceID, file_path, m_time);
    if (song == nullptr) return -1;
    if (const char *format = cnt_format_of(file_path); format != nullptr) song->format = db_alloc_rec_string(format);
    song->is_session = isSessionWav(drive, file_path);
    if (cnt_read_taglib_tags(file_path, file_size, song) != 0) {
        db_free_song_rec(song);
        return -1;
    }
    cnt_check_song_rec(song, file_size);
    const int result = db_run_add_ddb_song_stmt(ddb_con, insert_stmt, update_stmt, drive->device_root,
                                                drive->root_folder, song, modified, 1);
    db_free_song_rec(song);
    return result;
}
