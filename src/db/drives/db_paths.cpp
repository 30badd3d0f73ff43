// Paths of the library's databases and of the files beside them.
#include "db/drives/db_paths.h"

#include "db/text/db_text_bound.h"
#include "platform/appdirs.h"
#include "platform/mountroot.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Uses malloc so callers release it with free(); the size includes the closing NUL. Returns null
// when memory is out.
char *heapCopy(const std::string &text) {
    auto *copy = static_cast<char *>(std::malloc(text.size() + 1));
    if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// folder is used as given; the functions that allocate check it for null first.
std::string databaseFolder(const char *folder) {
    return std::string(folder) + "/" + DB_DDB_FOLDER;
}

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

} // namespace

std::string db_get_ldb_path() {
    return platform_app_dir() + "/local.db";
}

char *db_alloc_ddb_path(const char *folder) {
    if (folder == nullptr) return nullptr;
    return heapCopy(databaseFolder(folder) + "/" + DB_DDB_FILE);
}

std::string db_reserve_file_path(const char *dev_root) {
    return databaseFolder(dev_root) + "/" + DB_RESERVE_FILE;
}

bool db_is_valid_hash(const char *hash) {
    if (hash == nullptr) return false;
    std::size_t n = 0;
    // The length is checked before each byte is read, so a long string stops at its 33rd byte. For
    // example, "abc" ends with n 3, not 32, and is refused.
    for (; hash[n] != '\0'; ++n)
        if (n >= DB_HASH_LENGTH || !isHexDigit(hash[n])) return false;
    return n == DB_HASH_LENGTH;
}

char *db_alloc_analysis_path(const char *song_hash, const char *folder, const char *ext) {
    if (folder == nullptr || !db_is_valid_hash(song_hash)) return nullptr;
    std::string path = databaseFolder(folder) + "/" + DB_ANALYSIS_FOLDER + "/";
    // The first two hex digits name a subfolder. A hash "0f1e…" gives ".../analysis/0f/1e…<ext>";
    // a valid hash always has both.
    path.append(song_hash, 2);
    path += "/";
    path += song_hash + 2;
    if (ext != nullptr) path += ext;
    return heapCopy(path);
}

char *db_alloc_copied_art_path(const char *folder, const char *ext, u32 song_id) {
    if (folder == nullptr) return nullptr;
    // For example, song 17 with ".jpg" gives ".../images/img_17.jpg".
    return heapCopy(databaseFolder(folder) + "/" + DB_IMAGES_FOLDER + "/img_" + std::to_string(song_id) +
                    (ext != nullptr ? ext : ""));
}

char *db_alloc_absolute_path(const char *rel_path, const char *root) {
    return heapCopy(std::string(root != nullptr ? root : "") + (rel_path != nullptr ? rel_path : ""));
}

const char *db_mark_relative_path(const char *abs_path, const char *root) {
    if (abs_path == nullptr || root == nullptr) return abs_path;
    const std::size_t n = std::strlen(root);
    // An empty root returns abs_path unchanged; a matching prefix returns a pointer just past it.
    if (n == 0 || std::strncmp(abs_path, root, n) != 0) return abs_path;
    return abs_path + n;
}

const char *db_get_relative_filename(const char *file_name) {
    if (file_name == nullptr) return nullptr;
    const std::string prefix = platform_mount_root();
    // For example, with the prefix "/mnt/", "/mnt/sda1/Music/a.wav" gives "/Music/a.wav". A name
    // outside the prefix, or one with no "/" after the drive folder, comes back whole.
    if (std::strncmp(file_name, prefix.c_str(), prefix.size()) != 0) return file_name;
    const char *rest = std::strchr(file_name + prefix.size(), '/');
    return rest != nullptr ? rest : file_name;
}

bool db_is_contained_path(const char *rel_path) {
    if (rel_path == nullptr) return false;
    // Walks the parts between slashes: "a/../b" is refused, while "...", "a..b" and empty parts
    // from "//" pass.
    for (const char *part = rel_path; *part != '\0';) {
        const char *end = std::strchr(part, '/');
        const std::size_t n = end != nullptr ? static_cast<std::size_t>(end - part) : std::strlen(part);
        if (n == 2 && part[0] == '.' && part[1] == '.') return false;
        if (end == nullptr) break;
        part = end + 1;
    }
    return true;
}

bool db_is_plain_name(std::string_view name) {
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes are compared unsigned, so UTF-8 bytes above 0x7F pass.
        if (byte < 0x20 || byte == 0x7F) return false;
    }
    return true;
}

DbPathFault db_drive_path_fault(std::string_view rel_path) {
    // Faults are tried in enum order, so a long path that also has a control byte reports
    // control_byte; too_long is reported only for a path with no other fault.
    if (rel_path.empty() || rel_path.front() != '/') return DbPathFault::not_relative;
    if (!db_is_plain_name(rel_path)) return DbPathFault::control_byte;
    // Plain, the bytes hold no NUL: the C string is the whole path.
    if (!db_is_contained_path(std::string(rel_path).c_str())) return DbPathFault::climbs_out;
    if (rel_path.size() > DB_DRIVE_PATH_MAX_BYTES) return DbPathFault::too_long;
    return DbPathFault::none;
}

const char *db_path_fault_text(DbPathFault fault) {
    switch (fault) {
    case DbPathFault::none:
        break;
    case DbPathFault::not_relative:
        return "does not begin with \"/\"";
    case DbPathFault::control_byte:
        return "holds a control byte";
    case DbPathFault::climbs_out:
        return "climbs out of the drive";
    case DbPathFault::too_long:
        return "is longer than 4095 bytes";
    }
    // Empty text for none, and also for any value outside the enum.
    return "";
}

bool db_is_drive_path(std::string_view rel_path) {
    return db_drive_path_fault(rel_path) == DbPathFault::none;
}

bool db_drive_path_fits(const char *root, std::string_view rel_path) {
    const std::size_t rootBytes = root != nullptr ? std::strlen(root) : 0;
    // The root is checked first so the subtraction cannot wrap. A 10-byte root leaves 4085 bytes
    // for rel_path.
    return rootBytes <= DB_DRIVE_PATH_MAX_BYTES && rel_path.size() <= DB_DRIVE_PATH_MAX_BYTES - rootBytes;
}

std::string db_shown_path(std::string_view path, std::size_t max_bytes) {
    std::string shown = db_cut_text(path, max_bytes);
    for (char &c : shown)
        if (!db_is_plain_name(std::string_view(&c, 1))) c = '?';
    // Replacing bytes keeps the size, so a shorter result means only that db_cut_text cut the
    // path.
    if (shown.size() < path.size()) shown += "...";
    return shown;
}
