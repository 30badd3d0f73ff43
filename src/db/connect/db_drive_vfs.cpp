#include "db/connect/db_drive_vfs.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>
#include <sys/stat.h>
#include <unordered_map>

namespace db_detail {
namespace {

constexpr char kName[] = "orv-drive";
// Of a refused path, this many bytes are printed.
constexpr std::size_t kShownBytes = 160;

struct Grants {
    std::mutex mutex;
    std::unordered_map<std::string, int> count;     // full database path -> grants
    std::unordered_map<sqlite3 *, std::string> held; // connection -> its key
};

// Never destroyed: connections closed during static destruction still find it.
Grants &grants() {
    static Grants *g = new Grants;
    return *g;
}

sqlite3_vfs *base(sqlite3_vfs *vfs) {
    return static_cast<sqlite3_vfs *>(vfs->pAppData);
}

bool granted(std::string_view db) {
    Grants &g = grants();
    const std::lock_guard lock(g.mutex);
    const auto it = g.count.find(std::string(db));
    return it != g.count.end() && it->second > 0;
}

// Returns: true when name is a granted database's side file ("-journal", "-wal", "-shm" added
// to its full path), compared as bytes.
bool grantedSideFile(std::string_view name) {
    for (const std::string_view suffix : {"-journal", "-wal", "-shm"}) {
        if (name.size() > suffix.size() && name.ends_with(suffix) &&
            granted(name.substr(0, name.size() - suffix.size())))
            return true;
    }
    return false;
}

// Returns: true when path names a symbolic link (a link is never opened, whatever it names).
bool isLink(const char *path) {
    struct stat st {};
    return lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}

void reportRefusal(const char *what, const char *path) {
    std::string shown;
    const std::string_view text = path != nullptr ? std::string_view(path) : std::string_view("(none)");
    for (const char c : text.substr(0, kShownBytes))
        shown += static_cast<unsigned char>(c) >= 0x20 && c != 0x7F ? c : '?';
    if (text.size() > kShownBytes) shown += "...";
    std::printf("DB: SQLite asked to %s %s on a drive connection: refused, it is not the drive "
                "database or its journal\n",
                what, shown.c_str());
}

constexpr int kTempKinds =
    SQLITE_OPEN_TEMP_DB | SQLITE_OPEN_TEMP_JOURNAL | SQLITE_OPEN_SUBJOURNAL | SQLITE_OPEN_TRANSIENT_DB;

// Returns: true when a file of this kind and name may be opened.
bool mayOpen(const char *name, int flags) {
    // SQLite's own unnamed temporary files are not the drive's.
    if (name == nullptr) return (flags & kTempKinds) != 0;
    if ((flags & SQLITE_OPEN_MAIN_DB) != 0) return granted(name);
    const std::string_view text(name);
    if ((flags & SQLITE_OPEN_MAIN_JOURNAL) != 0) return text.ends_with("-journal") && grantedSideFile(text);
    if ((flags & SQLITE_OPEN_WAL) != 0) return text.ends_with("-wal") && grantedSideFile(text);
    // A super-journal, a named temporary file, anything else.
    return false;
}

int vfsOpen(sqlite3_vfs *vfs, const char *name, sqlite3_file *file, int flags, int *out_flags) {
    if (!mayOpen(name, flags) || (name != nullptr && isLink(name))) {
        reportRefusal("open", name);
        file->pMethods = nullptr;
        return SQLITE_CANTOPEN;
    }
    return base(vfs)->xOpen(base(vfs), name, file, flags, out_flags);
}

int vfsDelete(sqlite3_vfs *vfs, const char *name, int sync_dir) {
    if (name == nullptr || !grantedSideFile(name)) {
        reportRefusal("delete", name);
        return SQLITE_IOERR_DELETE;
    }
    return base(vfs)->xDelete(base(vfs), name, sync_dir);
}

// A name that is not the connection's own is reported absent rather than failing: SQLite then
// takes a journal's super-journal as gone and finishes the journal (beside the database) without
// touching what it names, and the connection stays usable. An error here would leave the pager
// holding its locks in an error state, and the library waiting on them.
int vfsAccess(sqlite3_vfs *vfs, const char *name, int flags, int *result) {
    *result = 0;
    if (name == nullptr || (!granted(name) && !grantedSideFile(name))) {
        reportRefusal("look at", name);
        return SQLITE_OK;
    }
    return base(vfs)->xAccess(base(vfs), name, flags, result);
}

int fullPathname(sqlite3_vfs *vfs, const char *name, int size, char *out) {
    return base(vfs)->xFullPathname(base(vfs), name, size, out);
}

// No code is loaded through a drive connection.
void *dlOpen(sqlite3_vfs *, const char *name) {
    reportRefusal("load", name);
    return nullptr;
}

void dlError(sqlite3_vfs *, int size, char *out) {
    if (size > 0) std::snprintf(out, static_cast<std::size_t>(size), "%s", "no code is loaded from a drive");
}

void (*dlSym(sqlite3_vfs *, void *, const char *))(void) {
    return nullptr;
}

void dlClose(sqlite3_vfs *, void *) {}

int randomness(sqlite3_vfs *vfs, int size, char *out) {
    return base(vfs)->xRandomness(base(vfs), size, out);
}

int vfsSleep(sqlite3_vfs *vfs, int microseconds) {
    return base(vfs)->xSleep(base(vfs), microseconds);
}

int currentTime(sqlite3_vfs *vfs, double *now) {
    return base(vfs)->xCurrentTime(base(vfs), now);
}

int lastError(sqlite3_vfs *vfs, int size, char *out) {
    return base(vfs)->xGetLastError != nullptr ? base(vfs)->xGetLastError(base(vfs), size, out) : 0;
}

int currentTimeInt64(sqlite3_vfs *vfs, sqlite3_int64 *now) {
    if (base(vfs)->iVersion >= 2 && base(vfs)->xCurrentTimeInt64 != nullptr)
        return base(vfs)->xCurrentTimeInt64(base(vfs), now);
    double day = 0;
    const int rc = base(vfs)->xCurrentTime(base(vfs), &day);
    *now = static_cast<sqlite3_int64>(day * 86400000.0);
    return rc;
}

struct Registered {
    sqlite3_vfs vfs{};
    const char *name = nullptr;
    const char *baseName = nullptr;
};

const Registered &registered() {
    static const Registered r = [] {
        Registered out;
        sqlite3_vfs *wrapped = sqlite3_vfs_find(nullptr);
        if (wrapped == nullptr) return out;
        sqlite3_vfs &v = out.vfs;
        v.iVersion = 2;
        v.szOsFile = wrapped->szOsFile;
        v.mxPathname = wrapped->mxPathname;
        v.zName = kName;
        v.pAppData = wrapped;
        v.xOpen = vfsOpen;
        v.xDelete = vfsDelete;
        v.xAccess = vfsAccess;
        v.xFullPathname = fullPathname;
        v.xDlOpen = dlOpen;
        v.xDlError = dlError;
        v.xDlSym = dlSym;
        v.xDlClose = dlClose;
        v.xRandomness = randomness;
        v.xSleep = vfsSleep;
        v.xCurrentTime = currentTime;
        v.xGetLastError = lastError;
        v.xCurrentTimeInt64 = currentTimeInt64;
        // Never the default: only drive connections name it.
        if (sqlite3_vfs_register(&out.vfs, 0) != SQLITE_OK) return out;
        out.name = kName;
        out.baseName = wrapped->zName;
        return out;
    }();
    return r;
}

} // namespace

const char *driveVfsName() {
    return registered().name;
}

const char *driveVfsBaseName() {
    return registered().baseName;
}

std::string driveVfsGrant(const char *path) {
    if (path == nullptr || driveVfsName() == nullptr) return {};
    sqlite3_vfs *wrapped = base(const_cast<sqlite3_vfs *>(&registered().vfs));
    std::string full(static_cast<std::size_t>(wrapped->mxPathname) + 1, '\0');
    const int rc = wrapped->xFullPathname(wrapped, path, wrapped->mxPathname + 1, full.data());
    // A name through a link is not granted: SQLite refuses it under SQLITE_OPEN_NOFOLLOW too.
    if (rc != SQLITE_OK) return {};
    full.resize(std::strlen(full.c_str()));
    if (full.empty()) return {};
    Grants &g = grants();
    const std::lock_guard lock(g.mutex);
    ++g.count[full];
    return full;
}

void driveVfsRevoke(const std::string &key) {
    if (key.empty()) return;
    Grants &g = grants();
    const std::lock_guard lock(g.mutex);
    const auto it = g.count.find(key);
    if (it != g.count.end() && --it->second <= 0) g.count.erase(it);
}

void driveVfsKeep(sqlite3 *con, std::string key) {
    if (con == nullptr || key.empty()) return;
    Grants &g = grants();
    const std::lock_guard lock(g.mutex);
    g.held[con] = std::move(key);
}

void driveVfsRelease(sqlite3 *con) {
    std::string key;
    {
        Grants &g = grants();
        const std::lock_guard lock(g.mutex);
        const auto it = g.held.find(con);
        if (it == g.held.end()) return;
        key = std::move(it->second);
        g.held.erase(it);
    }
    driveVfsRevoke(key);
}

std::string driveVfsBaseUri(const std::string &path) {
    std::string uri = "file:";
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        // Of a path, only what a URI reads otherwise is escaped.
        if (byte == '%' || byte == '?' || byte == '#' || byte <= 0x20 || byte >= 0x7F) {
            uri += '%';
            uri += kHex[byte >> 4];
            uri += kHex[byte & 0xF];
        } else {
            uri += c;
        }
    }
    const char *baseName = driveVfsBaseName();
    if (baseName != nullptr) uri += std::string("?vfs=") + baseName;
    return uri;
}

} // namespace db_detail
