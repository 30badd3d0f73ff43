// Where the library's files live: the local database in the application folder; each drive's
// database, analysis files and copied cover art in the drive's database folder; songs by paths
// relative to the drive's mount point (always beginning with "/").
#pragma once

#include "orvsys/orvint.h"

#include <cstddef>
#include <string>
#include <string_view>

// The drive's folders and files, under its root folder.
inline constexpr char DB_DDB_FOLDER[] = "Quilo4_Database";
inline constexpr char DB_DDB_FILE[] = "Korvel_DJ_DB.db";
inline constexpr char DB_RESERVE_FILE[] = "db_reserved_space";
inline constexpr char DB_ANALYSIS_FOLDER[] = "analysis";
inline constexpr char DB_IMAGES_FOLDER[] = "images";

// The analysis files of a song, by extension: result, seek table, waveform.
inline constexpr char DB_RESULT_EXT[] = ".sar";
inline constexpr char DB_SEEK_TABLE_EXT[] = ".sek";
inline constexpr char DB_WAVEFORM_EXT[] = ".wfv";

// A song's analysis hash names its files only when it is exactly this many hex digits.
inline constexpr std::size_t DB_HASH_LENGTH = 32;

// Returns: the path of the local database, "local.db" in the application folder.
std::string db_get_ldb_path();

// Returns: a new string (free it) "<folder>/Quilo4_Database/Korvel_DJ_DB.db" for a drive's
// root folder; null for a null folder or when memory is out.
char *db_alloc_ddb_path(const char *folder);

// Returns: "<dev_root>/Quilo4_Database/db_reserved_space", the drive's reserve file.
std::string db_reserve_file_path(const char *dev_root);

// Returns: true when hash is exactly 32 hexadecimal digits (either case): nothing else may
// become a file name, since a hash comes from a drive and "../" or "" would name other files.
bool db_is_valid_hash(const char *hash);

// Returns: a new string "<folder>/Quilo4_Database/analysis/<hash 0..1>/<hash 2..31><ext>" (no
// extension when ext is null); null when the hash is not valid or folder is null.
char *db_alloc_analysis_path(const char *song_hash, const char *folder, const char *ext);

// Returns: a new string "<folder>/Quilo4_Database/images/img_<song_id><ext>"; null for a null
// folder.
char *db_alloc_copied_art_path(const char *folder, const char *ext, u32 song_id);

// Returns: a new string, root followed by rel_path (either may be null, read as ""); null only
// when memory is out.
char *db_alloc_absolute_path(const char *rel_path, const char *root);

// Returns: the part of abs_path after root when abs_path begins with root (a pointer into
// abs_path, not a copy), else abs_path itself. An empty or null root leaves the path as it is.
const char *db_mark_relative_path(const char *abs_path, const char *root);

// Returns: for a name under the mount prefix (platform_mount_root, "/mnt/"), the part from the
// "/" after the drive's own folder on (a pointer into file_name); otherwise file_name.
const char *db_get_relative_filename(const char *file_name);

// Returns: true when rel_path has no ".." component, so that it stays under the root it is
// joined to. Null is not safe.
bool db_is_contained_path(const char *rel_path);

// The longest path of a song, playlist or video the unit keeps for a drive, in bytes.
inline constexpr std::size_t DB_DRIVE_PATH_MAX_BYTES = 1024;

// Returns: true when name holds none of the bytes the unit never keeps in a path: NUL, the
// control bytes below 0x20 and DEL. The scan skips a file so named; a drive row holding one is
// not the unit's.
bool db_is_plain_name(std::string_view name);

// Returns: true when rel_path, taken as the bytes it is (a NUL inside included), is a path the
// unit writes for a file of a drive: "/" first, at most DB_DRIVE_PATH_MAX_BYTES bytes, plain
// (db_is_plain_name) and without a ".." component.
bool db_is_drive_path(std::string_view rel_path);
