// File classes by extension, and the drive's own folders.
#include "db/scan/db_scan.h"

#include "db/drives/db_drive_fs.h"
#include "db/drives/db_paths.h"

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
    // Made level by level without following a link: a database folder that is a link (to a
    // folder of the unit, to /etc) gets nothing made through it, and the drive is refused.
    for (const char *folder : {"/Quilo4_Database", "/Quilo4_Database/analysis", "/Quilo4_Playlists", "/Quilo4_Sessions"})
        made = db_drive_folder_ok(root_folder, (root + folder).c_str(), ORV_DRIVE_FOLDER_MAKE) && made;
    if (!made) printf("DB: db creation failed, erase %s until better handled\n", "local.db");
    return made;
}
