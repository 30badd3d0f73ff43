#include "db/schema/db_replace.h"

#include "db/connect/db_fs.h"
#include "db/drives/db_drive_fs.h"
#include "orvsys/driveopen.h"
#include "orvsys/uniquefd.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::string buildingName(const std::string &path) {
    return path + ".new";
}

std::string wholeName(const std::string &path, const char *tag) {
    return tag != nullptr ? path + ".next-" + tag : path + ".next";
}

bool present(const std::string &path, struct stat *st = nullptr) {
    struct stat own {};
    return lstat(path.c_str(), st != nullptr ? st : &own) == 0;
}

bool regularFile(const std::string &path) {
    struct stat st {};
    return present(path, &st) && S_ISREG(st.st_mode);
}

// Syncs a closed database file, so that its rename never reaches the medium before its content.
// A drive's file is opened through the drive's checked folders.
bool syncFile(const std::string &path, db_detail::ConnKind kind) {
    const std::string root = kind == db_detail::ConnKind::drive ? db_drive_root_of(path) : std::string();
    const int fd = !root.empty() ? orv_drive_open_file(root.c_str(), path.c_str(), O_RDONLY)
                                 : open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    const bool synced = db_sync_to_disk(fd) == 0;
    return close(fd) == 0 && synced;
}

// Needs: from and to in the same folder. The rename goes by name inside that folder, opened
// once, so a folder swapped for a link meanwhile leads it nowhere else.
bool renameSynced(const std::string &from, const std::string &to) {
    std::string fromName;
    const orv::UniqueFd folder(db_open_folder_of(from, &fromName));
    const std::string toName = orv_name_of(to.c_str());
    if (folder.get() < 0 || renameat(folder.get(), fromName.c_str(), folder.get(), toName.c_str()) != 0) {
        const int error = folder.get() < 0 ? -folder.get() : errno;
        printf("DB: Error -- could not rename %s to %s: %s\n", from.c_str(), to.c_str(), std::strerror(error));
        return false;
    }
    db_sync_to_disk(folder.get());
    return true;
}

} // namespace

dbRtnCode db_replace_build(const std::string &path, db_detail::ConnKind kind, const char *tag, const DbBuild &build) {
    const std::string building = buildingName(path);
    const std::string whole = wholeName(path, tag);
    // Leftovers of a cut build: the new one starts empty.
    db_delete_with_companions(building);
    if (present(whole) && !db_delete_with_companions(whole)) return DBRC_FILE_IO_ERROR;
    sqlite3 *con = nullptr;
    dbRtnCode result = db_detail::openConnection(building.c_str(), &con, true, kind);
    if (result == DBRC_OK) result = build(con);
    const dbRtnCode closed = db_close_connection(con);
    if (result == DBRC_OK) result = closed;
    // The last close folds a write-ahead log into the file and removes it; one that is still
    // there holds part of the new database.
    if (result == DBRC_OK && db_has_companions(building)) result = DBRC_DB_ERROR;
    if (result == DBRC_OK && !syncFile(building, kind)) result = DBRC_FILE_IO_ERROR;
    if (result == DBRC_OK && !renameSynced(building, whole)) result = DBRC_FILE_IO_ERROR;
    if (result != DBRC_OK) db_delete_with_companions(building);
    return result;
}

namespace {

// Renames the whole replacement to path, where no database is: side files a database that is gone
// left at path follow it aside first, or they would be read as the new one's.
dbRtnCode putInPlace(const std::string &path, const std::string &whole) {
    if (db_has_stray_companions(path) && db_move_aside(path, "old").empty()) return DBRC_FILE_IO_ERROR;
    return renameSynced(whole, path) ? DBRC_OK : DBRC_FILE_IO_ERROR;
}

} // namespace

dbRtnCode db_replace_place(const std::string &path, const char *tag, std::string *aside) {
    aside->clear();
    const std::string whole = wholeName(path, tag);
    if (tag == nullptr) {
        if (regularFile(path)) {
            printf("DB: %s is there already; %s is not put in its place\n", path.c_str(), whole.c_str());
            return DBRC_FILE_IO_ERROR;
        }
    } else if (present(path)) {
        // The old one goes first; from here on the whole new one is what the next start puts in
        // place, whatever stops this one.
        *aside = db_move_aside(path, tag);
        if (aside->empty()) {
            const int error = errno;
            db_delete_with_companions(whole);
            errno = error;
            return DBRC_FILE_IO_ERROR;
        }
    }
    return putInPlace(path, whole);
}

std::string db_replace_recover(const std::string &path, std::initializer_list<const char *> tags) {
    const std::string building = buildingName(path);
    if (present(building) || db_has_companions(building)) {
        printf("DB: Deleting %s, a new database whose making was cut short\n", building.c_str());
        db_delete_with_companions(building);
    }
    std::string placed;
    std::vector<const char *> names{nullptr};
    names.insert(names.end(), tags.begin(), tags.end());
    for (const char *tag : names) {
        const std::string whole = wholeName(path, tag);
        if (!present(whole)) continue;
        if (!regularFile(whole)) {
            printf("DB: %s is no regular file; it is left alone\n", whole.c_str());
            continue;
        }
        if (present(path)) {
            // The old database never moved: it stays the source, and the replacement is made again.
            printf("DB: Deleting %s, a new database that never took the old one's place\n", whole.c_str());
            db_delete_with_companions(whole);
            continue;
        }
        printf("DB: Putting %s in place: its predecessor was already kept aside\n", whole.c_str());
        if (putInPlace(path, whole) == DBRC_OK && tag != nullptr) placed = tag;
    }
    return placed;
}
