// Where the library's files live: the local database in the application folder; each drive's
// database, analysis files and copied cover art in the drive's database folder; songs by paths
// relative to the drive's mount point (always beginning with "/").
#pragma once

#include "orvsys/orvint.h"

#include <climits>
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

// The longest path of a song, playlist or video the unit keeps for a drive, in bytes: the drive's
// mount point and the path below it together, as every call that takes a path can name it
// (PATH_MAX with its closing NUL). A path below the mount point is never longer either. The walk
// lists a song file whose path is longer as a bad song (DB_LONG_PATH_TEXT); the merge takes
// every path up to this length.
inline constexpr std::size_t DB_DRIVE_PATH_MAX_BYTES = PATH_MAX - 1;
static_assert(PATH_MAX == 4096, "DB_LONG_PATH_TEXT names the limit");
inline constexpr char DB_LONG_PATH_TEXT[] = "Path longer than 4095 bytes";

// The most folders the walk of a drive goes into below the folder it starts from (the drive's
// root, or for a portable player its playlist folder).
inline constexpr std::size_t DB_WALK_MAX_FOLDERS = 32;
// The most levels (folders and the file's own name) below the mount point of a file the walk
// keeps.
inline constexpr std::size_t DB_DRIVE_PATH_MAX_LEVELS = DB_WALK_MAX_FOLDERS + 2;

// Returns: true when name holds none of the bytes the unit never keeps in a path: NUL, the
// control bytes below 0x20 and DEL. The scan skips a file so named; a drive row holding one is
// not the unit's.
bool db_is_plain_name(std::string_view name);

// Why a drive row's path is none the unit keeps, in the order they are looked for: a path that
// is too long is otherwise one.
enum class DbPathFault { none, not_relative, control_byte, climbs_out, too_long };

// Returns: the first fault of rel_path, taken as the bytes it is (a NUL inside included): no "/"
// first, a byte db_is_plain_name refuses, a ".." level, more than DB_DRIVE_PATH_MAX_BYTES bytes.
DbPathFault db_drive_path_fault(std::string_view rel_path);

// Returns: the fault as a line names it ("climbs out of the drive"...); "" for none.
const char *db_path_fault_text(DbPathFault fault);

// Returns: true when rel_path is a path the unit writes for a file of a drive: no fault above.
bool db_is_drive_path(std::string_view rel_path);

// Returns: true when root followed by rel_path is at most DB_DRIVE_PATH_MAX_BYTES long.
bool db_drive_path_fits(const char *root, std::string_view rel_path);

// Returns: path as a log line shows it: cut after max_bytes (on a character boundary, "..."
// added), each control byte (a NUL included) as "?".
std::string db_shown_path(std::string_view path, std::size_t max_bytes = 200);
