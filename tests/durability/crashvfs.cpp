// crashvfs: see crashvfs.h. Each open file wraps the "unix" VFS's own file; the record of
// unsynced sectors is kept per path, so that every connection's handle of one file shares it,
// as the file's pages in the kernel are shared.
#include "crashvfs.h"

#include <sqlite3.h>

#include <bitset>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>

namespace {

// Unsynced bytes are tracked in blocks of this size; a byte at file offset 10000 belongs to sector
// 2, which starts at 8192.
constexpr sqlite3_int64 kSector = 4096;

// The bytes of one sector that writes since the last sync replaced, and which of them.
struct Sector {
    // The sector's contents as read at the first write after the file's last sync; later writes
    // before the next sync leave it unchanged.
    unsigned char before[kSector];
    // One bit per byte of the sector, set for each byte a write covered since the last sync.
    std::bitset<kSector> written;
};

using Sectors = std::map<sqlite3_int64, std::unique_ptr<Sector>>;

// Filled once from the environment by crashvfs_register; a zero in at or eio_after turns that
// behaviour off.
struct Settings {
    std::uint64_t at = 0;
    std::uint64_t seed = 1;
    bool kill = false;
    std::uint64_t eio_after = 0;
    unsigned sync_delay_ms = 0;
    bool nosync = false;
};

// One per process: the mutex guards operations and unsynced, and unix_vfs stays null until
// registration.
struct State {
    sqlite3_vfs *unix_vfs = nullptr;
    Settings settings;
    std::mutex mutex;
    std::uint64_t operations = 0;
    std::map<std::string, Sectors> unsynced; // by path
};

State &state() {
    static State s;
    return s;
}

// base must stay the first member so SQLite's sqlite3_file pointer can be cast to this record; the
// unix VFS's own file lives in the bytes after it, which szOsFile reserves.
struct CrashFile {
    sqlite3_file base;
    sqlite3_file *real; // the unix file, allocated right after this record
    std::string *path;  // null for files that are not tracked (temporary files)
};

// An unset or empty variable gives the fallback; text that is not a number makes strtoull return
// 0, which turns most settings off.
std::uint64_t envNumber(const char *name, std::uint64_t fallback) {
    const char *text = std::getenv(name);
    if (text == nullptr || *text == '\0') return fallback;
    return std::strtoull(text, nullptr, 10);
}

// Advances x and mixes it, so the same starting x always yields the same sequence of values.
std::uint64_t splitmix(std::uint64_t &x) {
    std::uint64_t z = (x += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// The cut: each unsynced sector of each file goes back to what it held at the file's last
// sync with probability 0.5, then the process ends. Needs: the state's mutex held.
[[noreturn]] void powerCut(State &s) {
    if (s.settings.kill) {
        kill(getpid(), SIGKILL);
        _exit(137);
    }
    // The generator starts from the seed and the cut point, so one pair of CRASHVFS_SEED and
    // CRASHVFS_AT always restores the same sectors.
    std::uint64_t random = s.settings.seed * 0x2545F4914F6CDD1Dull ^ s.settings.at;
    for (const auto &[path, sectors] : s.unsynced) {
        // Each path is reopened with a plain open; a file that cannot be opened keeps everything
        // written to it.
        const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) continue;
        for (const auto &[index, sector] : sectors) {
            // The low bit of each draw decides: 0 keeps the sector as written, 1 puts its written
            // bytes back.
            if ((splitmix(random) & 1) == 0) continue;
            // Back in runs of written bytes: what no write touched stays as it is.
            for (sqlite3_int64 i = 0; i < kSector;) {
                if (!sector->written[static_cast<std::size_t>(i)]) {
                    ++i;
                    continue;
                }
                // Finds the end of a run of written bytes; if bits 100..199 are set, one pwrite
                // puts back 100 bytes from before+100 at index*4096+100.
                sqlite3_int64 end = i;
                while (end < kSector && sector->written[static_cast<std::size_t>(end)]) ++end;
                // A failed pwrite gives up only on the rest of this sector; the loop goes on with
                // the next one.
                if (pwrite(fd, sector->before + i, static_cast<std::size_t>(end - i), index * kSector + i) < 0) break;
                i = end;
            }
        }
        close(fd);
    }
    // _exit skips destructors and atexit handlers, so the held mutex and open SQLite handles never
    // matter.
    _exit(99);
}

// Counts one operation; cuts the power before the CRASHVFS_AT-th. Returns: true when reads and
// writes fail from now on.
bool countOperation() {
    State &s = state();
    const std::lock_guard lock(s.mutex);
    ++s.operations;
    // The cut happens before the caller's own operation runs: with CRASHVFS_AT=3 the third write,
    // sync, truncate or delete never reaches the disk.
    if (s.settings.at != 0 && s.operations == s.settings.at) powerCut(s);
    // With CRASHVFS_EIO_AFTER=5, operations 1 to 5 report false and the sixth and later report
    // true.
    return s.settings.eio_after != 0 && s.operations > s.settings.eio_after;
}

// Runs the same test as countOperation without counting, so reads never move the operation count.
bool failingIo() {
    State &s = state();
    const std::lock_guard lock(s.mutex);
    return s.settings.eio_after != 0 && s.operations > s.settings.eio_after;
}

CrashFile *crashFile(sqlite3_file *file) {
    return reinterpret_cast<CrashFile *>(file);
}

int xClose(sqlite3_file *file) {
    CrashFile *f = crashFile(file);
    // The real close runs only when the unix file got methods; deleting a null path on an
    // untracked file does nothing.
    const int rc = f->real->pMethods != nullptr ? f->real->pMethods->xClose(f->real) : SQLITE_OK;
    delete f->path;
    f->path = nullptr;
    return rc;
}

int xRead(sqlite3_file *file, void *buffer, int amount, sqlite3_int64 offset) {
    CrashFile *f = crashFile(file);
    // Reads fail for tracked and untracked files alike once past the limit.
    if (failingIo()) return SQLITE_IOERR_READ;
    return f->real->pMethods->xRead(f->real, buffer, amount, offset);
}

// Remembers what the write at offset is about to replace. Needs: the state's mutex held.
void rememberBefore(State &s, CrashFile *f, int amount, sqlite3_int64 offset) {
    // The entry for the path is created by the first write after a sync.
    Sectors &sectors = s.unsynced[*f->path];
    // A write is split at sector boundaries: 6000 bytes at offset 3000 mark bytes 3000..4095 of
    // sector 0 and bytes 0..4903 of sector 1.
    for (sqlite3_int64 at = offset; at < offset + amount;) {
        const sqlite3_int64 index = at / kSector;
        const sqlite3_int64 end = std::min(offset + amount, (index + 1) * kSector);
        std::unique_ptr<Sector> &sector = sectors[index];
        // Only the first write to a sector since the last sync captures its old contents, so a cut
        // goes back to the synced state and not to some write in between.
        if (!sector) {
            sector = std::make_unique<Sector>();
            // Past the end of the file this reads zeros: a cut leaves zeros there.
            std::memset(sector->before, 0, kSector);
            f->real->pMethods->xRead(f->real, sector->before, static_cast<int>(kSector), index * kSector);
        }
        for (sqlite3_int64 i = at; i < end; ++i) sector->written[static_cast<std::size_t>(i - index * kSector)] = true;
        at = end;
    }
}

int xWrite(sqlite3_file *file, const void *buffer, int amount, sqlite3_int64 offset) {
    CrashFile *f = crashFile(file);
    // Untracked files skip counting, failing and recording.
    if (f->path == nullptr) return f->real->pMethods->xWrite(f->real, buffer, amount, offset);
    // Counting comes first, so a cut at this operation lands before any byte of the write is
    // recorded or written.
    if (countOperation()) return SQLITE_IOERR_WRITE;
    State &s = state();
    {
        const std::lock_guard lock(s.mutex);
        // The old bytes are recorded before the real write replaces them; the lock is released
        // before that write runs.
        rememberBefore(s, f, amount, offset);
    }
    return f->real->pMethods->xWrite(f->real, buffer, amount, offset);
}

int xTruncate(sqlite3_file *file, sqlite3_int64 size) {
    CrashFile *f = crashFile(file);
    if (f->path == nullptr) return f->real->pMethods->xTruncate(f->real, size);
    if (countOperation()) return SQLITE_IOERR_TRUNCATE;
    State &s = state();
    {
        const std::lock_guard lock(s.mutex);
        Sectors &sectors = s.unsynced[*f->path];
        // Starts at the sector holding the new end: for size 10000, sector 2 (from 8192) loses the
        // marks on bytes 1808..4095 and sectors 3 and up are dropped, so a cut writes nothing past
        // the new end.
        for (auto it = sectors.lower_bound(size / kSector); it != sectors.end();) {
            const sqlite3_int64 first = it->first * kSector;
            if (first >= size) {
                it = sectors.erase(it);
                continue;
            }
            for (sqlite3_int64 i = size - first; i < kSector; ++i) it->second->written[static_cast<std::size_t>(i)] = false;
            ++it;
        }
    }
    return f->real->pMethods->xTruncate(f->real, size);
}

int xSync(sqlite3_file *file, int flags) {
    CrashFile *f = crashFile(file);
    if (f->path == nullptr) return f->real->pMethods->xSync(f->real, flags);
    // A sync is counted even under CRASHVFS_NOSYNC, which then reports success before the
    // I/O-error test and keeps the file's record.
    const bool failing = countOperation();
    State &s = state();
    if (s.settings.nosync) return SQLITE_OK;
    if (failing) return SQLITE_IOERR_FSYNC;
    // The delay runs without the mutex held, so other connections keep working.
    if (s.settings.sync_delay_ms != 0) usleep(s.settings.sync_delay_ms * 1000u);
    const int rc = f->real->pMethods->xSync(f->real, flags);
    if (rc == SQLITE_OK) {
        const std::lock_guard lock(s.mutex);
        // Only a successful sync drops the record; since it is kept per path, a sync on one handle
        // clears it for every handle of that file.
        s.unsynced.erase(*f->path);
    }
    return rc;
}

// This method and those below pass straight to the unix file; they are neither counted nor failed.
int xFileSize(sqlite3_file *file, sqlite3_int64 *size) {
    CrashFile *f = crashFile(file);
    return f->real->pMethods->xFileSize(f->real, size);
}

int xLock(sqlite3_file *file, int level) {
    CrashFile *f = crashFile(file);
    return f->real->pMethods->xLock(f->real, level);
}

int xUnlock(sqlite3_file *file, int level) {
    CrashFile *f = crashFile(file);
    return f->real->pMethods->xUnlock(f->real, level);
}

int xCheckReservedLock(sqlite3_file *file, int *out) {
    CrashFile *f = crashFile(file);
    return f->real->pMethods->xCheckReservedLock(f->real, out);
}

int xFileControl(sqlite3_file *file, int op, void *arg) {
    CrashFile *f = crashFile(file);
    return f->real->pMethods->xFileControl(f->real, op, arg);
}

int xSectorSize(sqlite3_file *file) {
    CrashFile *f = crashFile(file);
    return f->real->pMethods->xSectorSize(f->real);
}

int xDeviceCharacteristics(sqlite3_file *file) {
    CrashFile *f = crashFile(file);
    return f->real->pMethods->xDeviceCharacteristics(f->real);
}

int xShmMap(sqlite3_file *file, int region, int size, int extend, void volatile **out) {
    CrashFile *f = crashFile(file);
    return f->real->pMethods->xShmMap(f->real, region, size, extend, out);
}

int xShmLock(sqlite3_file *file, int offset, int n, int flags) {
    CrashFile *f = crashFile(file);
    return f->real->pMethods->xShmLock(f->real, offset, n, flags);
}

void xShmBarrier(sqlite3_file *file) {
    CrashFile *f = crashFile(file);
    f->real->pMethods->xShmBarrier(f->real);
}

int xShmUnmap(sqlite3_file *file, int delete_flag) {
    CrashFile *f = crashFile(file);
    return f->real->pMethods->xShmUnmap(f->real, delete_flag);
}

int xFetch(sqlite3_file *file, sqlite3_int64 offset, int amount, void **out) {
    CrashFile *f = crashFile(file);
    return f->real->pMethods->xFetch(f->real, offset, amount, out);
}

int xUnfetch(sqlite3_file *file, sqlite3_int64 offset, void *page) {
    CrashFile *f = crashFile(file);
    return f->real->pMethods->xUnfetch(f->real, offset, page);
}

// Shared by every open file; vfsOpen copies the unix file's iVersion into it on each open.
sqlite3_io_methods g_methods{};
sqlite3_vfs g_vfs{};

int vfsOpen(sqlite3_vfs *, sqlite3_filename name, sqlite3_file *file, int flags, int *out_flags) {
    State &s = state();
    auto *f = crashFile(file);
    // pMethods stays null until the open succeeds, so SQLite does not call this VFS's close after
    // a failed open.
    f->base.pMethods = nullptr;
    f->real = reinterpret_cast<sqlite3_file *>(f + 1);
    f->path = nullptr;
    const int rc = s.unix_vfs->xOpen(s.unix_vfs, name, f->real, flags, out_flags);
    if (rc != SQLITE_OK) {
        // The unix VFS may leave methods set on a failed open; its close then runs.
        if (f->real->pMethods != nullptr) f->real->pMethods->xClose(f->real);
        return rc;
    }
    constexpr int kDurable = SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_WAL | SQLITE_OPEN_SUPER_JOURNAL;
    // Only named main databases, main journals, WALs and super-journals that are not deleted on
    // close are tracked; any other file gets a null path.
    if (name != nullptr && (flags & kDurable) != 0 && (flags & SQLITE_OPEN_DELETEONCLOSE) == 0)
        f->path = new std::string(name);
    g_methods.iVersion = f->real->pMethods->iVersion;
    f->base.pMethods = &g_methods;
    return SQLITE_OK;
}

int vfsDelete(sqlite3_vfs *, const char *name, int sync_dir) {
    State &s = state();
    // A delete counts as an operation; its record is dropped before the real delete, so a later
    // cut restores nothing under that name.
    if (countOperation()) return SQLITE_IOERR_DELETE;
    {
        const std::lock_guard lock(s.mutex);
        s.unsynced.erase(name);
    }
    return s.unix_vfs->xDelete(s.unix_vfs, name, sync_dir);
}

// This method and those below forward to the unix VFS unchanged.
int vfsAccess(sqlite3_vfs *, const char *name, int flags, int *out) {
    return state().unix_vfs->xAccess(state().unix_vfs, name, flags, out);
}

int vfsFullPathname(sqlite3_vfs *, const char *name, int size, char *out) {
    return state().unix_vfs->xFullPathname(state().unix_vfs, name, size, out);
}

void *vfsDlOpen(sqlite3_vfs *, const char *name) {
    return state().unix_vfs->xDlOpen(state().unix_vfs, name);
}

void vfsDlError(sqlite3_vfs *, int size, char *out) {
    state().unix_vfs->xDlError(state().unix_vfs, size, out);
}

void (*vfsDlSym(sqlite3_vfs *, void *handle, const char *symbol))(void) {
    return state().unix_vfs->xDlSym(state().unix_vfs, handle, symbol);
}

void vfsDlClose(sqlite3_vfs *, void *handle) {
    state().unix_vfs->xDlClose(state().unix_vfs, handle);
}

int vfsRandomness(sqlite3_vfs *, int size, char *out) {
    return state().unix_vfs->xRandomness(state().unix_vfs, size, out);
}

int vfsSleep(sqlite3_vfs *, int micros) {
    return state().unix_vfs->xSleep(state().unix_vfs, micros);
}

int vfsCurrentTime(sqlite3_vfs *, double *out) {
    return state().unix_vfs->xCurrentTime(state().unix_vfs, out);
}

int vfsGetLastError(sqlite3_vfs *, int size, char *out) {
    return state().unix_vfs->xGetLastError(state().unix_vfs, size, out);
}

int vfsCurrentTimeInt64(sqlite3_vfs *, sqlite3_int64 *out) {
    return state().unix_vfs->xCurrentTimeInt64(state().unix_vfs, out);
}

} // namespace

bool crashvfs_register() {
    State &s = state();
    // A second call does nothing and reports success, so the settings are read only by the first.
    if (s.unix_vfs != nullptr) return true;
    if (sqlite3_initialize() != SQLITE_OK) return false;
    s.unix_vfs = sqlite3_vfs_find("unix");
    if (s.unix_vfs == nullptr) return false;
    s.settings.at = envNumber("CRASHVFS_AT", 0);
    s.settings.seed = envNumber("CRASHVFS_SEED", 1);
    s.settings.kill = envNumber("CRASHVFS_KILL", 0) != 0;
    s.settings.eio_after = envNumber("CRASHVFS_EIO_AFTER", 0);
    s.settings.sync_delay_ms = static_cast<unsigned>(envNumber("CRASHVFS_SYNC_DELAY_MS", 0));
    s.settings.nosync = envNumber("CRASHVFS_NOSYNC", 0) != 0;

    g_methods.iVersion = 3;
    g_methods.xClose = xClose;
    g_methods.xRead = xRead;
    g_methods.xWrite = xWrite;
    g_methods.xTruncate = xTruncate;
    g_methods.xSync = xSync;
    g_methods.xFileSize = xFileSize;
    g_methods.xLock = xLock;
    g_methods.xUnlock = xUnlock;
    g_methods.xCheckReservedLock = xCheckReservedLock;
    g_methods.xFileControl = xFileControl;
    g_methods.xSectorSize = xSectorSize;
    g_methods.xDeviceCharacteristics = xDeviceCharacteristics;
    g_methods.xShmMap = xShmMap;
    g_methods.xShmLock = xShmLock;
    g_methods.xShmBarrier = xShmBarrier;
    g_methods.xShmUnmap = xShmUnmap;
    g_methods.xFetch = xFetch;
    g_methods.xUnfetch = xUnfetch;

    g_vfs.iVersion = 2;
    // Reserves room for the CrashFile record plus the unix VFS's own file that vfsOpen places
    // right after it.
    g_vfs.szOsFile = static_cast<int>(sizeof(CrashFile)) + s.unix_vfs->szOsFile;
    g_vfs.mxPathname = s.unix_vfs->mxPathname;
    g_vfs.zName = "crashvfs";
    g_vfs.xOpen = vfsOpen;
    g_vfs.xDelete = vfsDelete;
    g_vfs.xAccess = vfsAccess;
    g_vfs.xFullPathname = vfsFullPathname;
    g_vfs.xDlOpen = vfsDlOpen;
    g_vfs.xDlError = vfsDlError;
    g_vfs.xDlSym = vfsDlSym;
    g_vfs.xDlClose = vfsDlClose;
    g_vfs.xRandomness = vfsRandomness;
    g_vfs.xSleep = vfsSleep;
    g_vfs.xCurrentTime = vfsCurrentTime;
    g_vfs.xGetLastError = vfsGetLastError;
    g_vfs.xCurrentTimeInt64 = vfsCurrentTimeInt64;
    // The second argument makes crashvfs the default VFS for connections that name none.
    return sqlite3_vfs_register(&g_vfs, 1) == SQLITE_OK;
}

std::uint64_t crashvfs_operations() {
    State &s = state();
    // Reads the counter under the mutex, since operations on other connections may be counting at
    // the same time.
    const std::lock_guard lock(s.mutex);
    return s.operations;
}
