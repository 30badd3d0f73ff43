// File classes by extension, and the drive's own folders.
#include "db/scan/db_scan.h"

#include "db/db_fs.h"
#include "db/db_paths.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

namespace {

struct Extension {
    const char *text;
    DbFileType type;
};

// ".aac" beside the song formats of old: the tag reader maps it to MP4, and the decks play
// ADTS streams as well.
constexpr std::array<Extension, 11> kExtensions{{
    {"mp3", DB_FILE_TYPE_SONG},
    {"aac", DB_FILE_TYPE_SONG},
    {"wav", DB_FILE_TYPE_SONG},
    {"m4a", DB_FILE_TYPE_SONG},
    {"mp4", DB_FILE_TYPE_SONG},
    {"aif", DB_FILE_TYPE_SONG},
    {"aiff", DB_FILE_TYPE_SONG},
    {"flac", DB_FILE_TYPE_SONG},
    {"m3u", DB_FILE_TYPE_PLAYLIST},
    {"jpg", DB_FILE_TYPE_ALBUM_ART},
    {"avi", DB_FILE_TYPE_VIDEO},
}};

} // namespace

DbFileType db_get_storage_type(const char *filepath) {
    if (filepath == nullptr) return DB_FILE_TYPE_UNKNOWN;
    const char *dot = std::strrchr(filepath, '.');
    if (dot == nullptr) return DB_FILE_TYPE_UNKNOWN;
    for (const Extension &extension : kExtensions)
        if (strcasecmp(dot + 1, extension.text) == 0) return extension.type;
    return DB_FILE_TYPE_UNKNOWN;
}

bool db_create_device_folders(const char *root_folder) {
    if (root_folder == nullptr) return false;
    const std::string root(root_folder);
    bool made = true;
    for (const char *folder : {"/Quilo4_Database", "/Quilo4_Database/analysis", "/Quilo4_Playlists", "/Quilo4_Sessions"})
        made = db_make_dir((root + folder).c_str()) && made;
    if (!made) printf("DB: db creation failed, erase %s until better handled\n", "local.db");
    return made;
}
