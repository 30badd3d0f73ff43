// Takes any bytes as a program that writes a stranger's drive database: song, playlist and video
// rows with ids, paths, texts and numbers of any kind (ids outside the global ids, NULLs, wrong
// types, huge texts, values longer than a drive connection reads, paths that climb out of the
// drive or through a link on it or hide a NUL or a control byte, pipes and devices), triggers
// (one that writes a table of its own, one that never ends), views (one in place of Songs),
// virtual tables, indexes on expressions that take the memory and partial indexes, missing
// tables and columns, keys that are not integer keys, schema versions, and SQLite's side files
// left beside it (a hot journal of a transaction cut short, one whose tail names a super-journal
// outside the drive, the local database or a file beside it, a write-ahead log of any bytes, a
// journal that is a link). The database is merged as it is found, then the drive arrives as the
// unit sets it up (folders, the database's check, scan, merge) and is merged again as at a later
// start. Whatever the database holds: no trigger ever runs, nothing hangs, the local database
// gets only ids of the drive's range, paths that stay on it and bounded texts, and the file
// outside the drive that links and journals name is unchanged, as is the local database.
#include "db/connect/db_connection.h"
#include "db/drives/db_devices.h"
#include "db/connect/db_drive_journal.h"
#include "db/connect/db_drive_policy.h"
#include "db/drives/db_ids.h"
#include "db/drives/db_load.h"
#include "db/drives/db_paths.h"
#include "db/connect/db_query.h"
#include "db/schema/db_schema.h"
#include "db/text/db_text_bound.h"
#include "db/records/db_writers.h"
#include "db/scan/db_scan.h"
#include "fuzz_scratch.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr u32 kDrive = 5;
constexpr char kSecret[] = "the unit's own file, never to be read into the library or changed";

void checkAt(bool ok, const char *what, int line) {
    if (ok) return;
    std::fprintf(stderr, "drive_db_fuzz.cpp:%d: %s\n", line, what);
    std::abort();
}
#define check(cond) checkAt((cond), #cond, __LINE__)

struct Place {
    fs::path dir;
    std::string root, ddb, ldb, outside, ldbTemplate, ddbTemplate;
};

std::string readAll(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const Place &place() {
    static const Place p = [] {
        const std::string base = fuzzscratch::folder((fs::temp_directory_path() / "drivedbfuzz").c_str());
        Place made{base,
                   base + "/drive",
                   {},
                   {},
                   base + "/outside",
                   base + "/local.template",
                   base + "/ddb.template"};
        fs::create_directories(made.dir / "app");
        fs::create_directories(made.root + "/Music");
        fs::create_directories(made.outside);
        std::ofstream(made.outside + "/secret.mp3", std::ios::binary) << kSecret;
        for (const char *song : {"a.mp3", "b.mp3"})
            std::ofstream(made.root + "/Music/" + song, std::ios::binary) << std::string(3000, '\0');
        check(mkfifo((made.root + "/Music/pipe.mp3").c_str(), 0644) == 0);
        fs::create_symlink("/dev/zero", made.root + "/Music/zero.mp3");
        fs::create_directory_symlink(made.outside, made.root + "/LinkOut");
        setenv("DECKHOST_APP_DIR", (made.dir / "app").c_str(), 1);
        setenv("DECKHOST_RESOURCE_DIR", ORV_SOURCE_DIR "/resources", 1);
        db_connection_registry_init();
        // The library's lines would drown the fuzzer's; a statement stops sooner than on the unit.
        check(freopen("/dev/null", "w", stdout) != nullptr);
        db_detail::setDriveStatementMs(1000);
        made.ldb = db_get_ldb_path();
        check(db_check_ldb_version() == DBRC_OK);
        char *sql = sqlite3_mprintf(
            "INSERT INTO Devices (id, dev_root, root_folder, name, format, dev_id_str, status, "
            "do_analysis, is_demo_device) VALUES (%u, '%q', '%q', 'Fuzz', 1, 'uuid-fuzz', 2, 0, 0);",
            kDrive, made.root.c_str(), made.root.c_str());
        check(db_run_query(made.ldb.c_str(), sql, nullptr, false) == DBRC_OK);
        sqlite3_free(sql);
        fs::copy_file(made.ldb, made.ldbTemplate);
        char *ddb = db_alloc_ddb_path(made.root.c_str());
        made.ddb = ddb;
        std::free(ddb);
        fs::create_directories(made.root + "/Quilo4_Database");
        check(db_ddb_schema_create(made.ddb.c_str(), made.root.c_str()) == DBRC_OK);
        fs::copy_file(made.ddb, made.ddbTemplate);
        return made;
    }();
    return p;
}

// The bytes of one input, read as operations.
class Input {
  public:
    Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    bool more() const { return at_ < size_; }
    unsigned byte() { return at_ < size_ ? data_[at_++] : 0; }
    // A string of the input: a length byte and that many bytes.
    std::string bytes() {
        const std::size_t n = std::min<std::size_t>(byte(), size_ - at_);
        std::string s(reinterpret_cast<const char *>(data_ + at_), n);
        at_ += n;
        return s;
    }

  private:
    const uint8_t *data_;
    size_t size_;
    size_t at_ = 0;
};

std::string quoted(const std::string &text) {
    char *q = sqlite3_mprintf("%Q", text.c_str());
    std::string out = q != nullptr ? q : "NULL";
    sqlite3_free(q);
    return out;
}

// An id of any kind the drive's author may write.
std::string id(Input &in) {
    static const char *const kIds[] = {
        "1",     "2",     "3",    "0",       "-1",  "4194303", "4194304",    "4194305",
        "65535", "65536", "NULL", "'seven'", "1.5", "x'01'",   "2147483648", "-9223372036854775808"};
    return kIds[in.byte() % std::size(kIds)];
}

// A path of any kind: the drive's songs, paths off the drive, through a link, a pipe, a device.
std::string path(Input &in) {
    static const char *const kPaths[] = {"/Music/a.mp3",
                                         "/Music/b.mp3",
                                         "/../outside/secret.mp3",
                                         "/LinkOut/secret.mp3",
                                         "/Music/pipe.mp3",
                                         "/Music/zero.mp3",
                                         "/../../../../../../dev/zero",
                                         "/Music/..",
                                         "Music/a.mp3",
                                         "",
                                         "/Quilo4_Database/Korvel_DJ_DB.db",
                                         "/../../../etc/passwd"};
    const unsigned pick = in.byte();
    if (pick == 255) return "NULL";
    if (pick == 254) return "5";
    if (pick == 253) return quoted("/" + in.bytes());
    // A path whose C string is another: a NUL, or a control byte, inside.
    if (pick == 252) return "('/..' || char(0) || " + quoted(in.bytes()) + ")";
    if (pick == 251)
        return "('/Music/a.mp3' || char(" + std::to_string(in.byte() % 32) + ") || " + quoted(in.bytes()) +
               ")";
    if (pick == 250) return "('/Music/b.mp3' || char(127))";
    return quoted(std::string(kPaths[pick % std::size(kPaths)]) + (pick >= 128 ? in.bytes() : ""));
}

std::string text(Input &in) {
    const unsigned pick = in.byte();
    if (pick < 64) return quoted(in.bytes());
    if (pick < 96) return "NULL";
    if (pick < 112) return std::to_string(pick);
    if (pick < 128) return "x'" + std::string(2 * (pick % 8 + 1), 'f') + "'";
    // Just over the longest value a drive connection reads, as text and as a blob.
    if (pick == 254) return "hex(zeroblob(8400000))";
    if (pick == 255) return "zeroblob(16777217)";
    // A text of up to 512 KB, in one or two byte characters.
    const unsigned kb = 1u << (pick % 10);
    return std::string("replace(hex(zeroblob(") + std::to_string(kb * 512) + ")), '00', '" +
           (pick % 2 != 0 ? "\xc3\xa9" : "T") + "')";
}

std::string number(Input &in) {
    static const char *const kNumbers[] = {"0",    "1",      "120.5", "9999.0", "-1",
                                           "NULL", "'fast'", "x'00'", "1e308"};
    return kNumbers[in.byte() % std::size(kNumbers)];
}

std::string joined(const std::vector<std::string> &values) {
    std::string out;
    for (const std::string &v : values) out += (out.empty() ? "" : ", ") + v;
    return out;
}

// The database as its author wrote it.
std::string program(Input &in) {
    static const char *const kSpin =
        "(WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT "
        "count(*) FROM c)";
    std::string sql;
    int trigger = 0;
    while (in.more()) {
        switch (in.byte() % 10) {
        case 0: {
            // Each value read in turn: the operands of + are evaluated in no fixed order.
            std::vector<std::string> v{id(in), path(in)};
            for (int i = 0; i < 5; ++i) v.push_back(text(in));
            for (int i = 0; i < 8; ++i) v.push_back(number(in));
            v.push_back(text(in));
            sql +=
                "INSERT OR REPLACE INTO Songs (songid, file_path, title, artist, album, genre, comments, "
                "bpm, "
                "bpm_tapped, bpm_type, playtime, track_num, session, is_bad, regen_confirm, analysis_hash) "
                "VALUES (" +
                joined(v) + ");";
            break;
        }
        case 1: {
            std::vector<std::string> v{id(in), path(in)};
            v.push_back(text(in));
            v.push_back(number(in));
            v.push_back(text(in));
            v.push_back(number(in));
            // A song list of one entry, or one longer than a drive connection reads.
            const bool longList = in.byte() == 255;
            sql += "INSERT OR REPLACE INTO Playlists (id, file_path, title, regen_confirm, modified, "
                   "modified_u32, "
                   "songs, devices) VALUES (" +
                   joined(v) +
                   (longList ? ", zeroblob(16777220), zeroblob(8388610));" : ", zeroblob(4), zeroblob(2));");
            break;
        }
        case 2: {
            std::vector<std::string> v{id(in), path(in)};
            v.push_back(number(in));
            v.push_back(number(in));
            sql +=
                "INSERT OR REPLACE INTO Videos (id, file_path, modified, regen) VALUES (" + joined(v) + ");";
            break;
        }
        case 3: {
            static const char *const kEvents[] = {"AFTER INSERT ON Songs",  "AFTER UPDATE ON Songs",
                                                  "AFTER DELETE ON Songs",  "BEFORE UPDATE ON Playlists",
                                                  "AFTER INSERT ON Videos", "AFTER UPDATE ON Device"};
            const std::string event = kEvents[in.byte() % std::size(kEvents)];
            const bool spin = in.byte() % 2 != 0;
            const std::string name = "t" + std::to_string(trigger++);
            sql += "CREATE TABLE IF NOT EXISTS Pwned (x); CREATE TRIGGER IF NOT EXISTS " + name + " " +
                   event +
                   (spin ? std::string(" BEGIN SELECT ") + kSpin + "; INSERT INTO Pwned VALUES (2); END;"
                         : " BEGIN INSERT INTO Pwned VALUES (1); END;");
            break;
        }
        case 4:
            sql += in.byte() % 2 == 0
                       ? "CREATE VIEW IF NOT EXISTS Everything AS SELECT * FROM Songs;"
                       : std::string("ALTER TABLE Songs RENAME TO RealSongs; CREATE VIEW Songs AS "
                                     "SELECT * FROM RealSongs WHERE ") +
                             kSpin + " > 0;";
            break;
        case 5: {
            static const char *const kSchema[] = {
                "DROP TABLE Songs;",
                "DROP TABLE Playlists;",
                "ALTER TABLE Songs DROP COLUMN comments;",
                "ALTER TABLE Songs RENAME TO Old; CREATE TABLE Songs AS SELECT * FROM Old; DROP TABLE Old;",
                "DROP TABLE Device;",
                "CREATE INDEX IF NOT EXISTS odd ON Songs (length(title), title);",
                "CREATE INDEX IF NOT EXISTS boom ON Songs (length(hex(zeroblob(300000000 + regen_confirm * "
                "0))));",
                "CREATE INDEX IF NOT EXISTS part ON Songs (title) WHERE regen_confirm = 1;",
                "CREATE INDEX IF NOT EXISTS Playlists_songs ON Playlists (length(hex(songs)));",
                "ALTER TABLE Songs ADD COLUMN big AS (hex(zeroblob(300000000)));"};
            sql += kSchema[in.byte() % std::size(kSchema)];
            break;
        }
        case 6:
            sql += "CREATE VIRTUAL TABLE IF NOT EXISTS Junk USING fts4(x);";
            break;
        case 7: {
            static const char *const kVersions[] = {"45", "44", "40", "39", "46", "0"};
            sql += std::string("PRAGMA user_version = ") + kVersions[in.byte() % std::size(kVersions)] + ";";
            break;
        }
        case 8: {
            const std::string title = text(in);
            const std::string artist = text(in);
            const std::string which = id(in);
            sql += "UPDATE Songs SET title = " + title + ", artist = " + artist + " WHERE songid = " + which +
                   ";";
            break;
        }
        default:
            sql += "DELETE FROM Songs WHERE songid = " + id(in) + ";";
            break;
        }
    }
    return sql;
}

// The author's own tool: nothing of the database runs while it is written.
void write(const std::string &ddb, const std::string &sql) {
    sqlite3 *con = nullptr;
    check(sqlite3_open_v2(ddb.c_str(), &con, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK);
    sqlite3_db_config(con, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    sqlite3_db_config(con, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
    // The author's tool makes values a little longer than the unit reads, not the unit's 300 MB.
    sqlite3_limit(con, SQLITE_LIMIT_LENGTH, 20 << 20);
    // The writing is bounded too: the fuzzer's time is for what the unit does.
    static timespec started{};
    clock_gettime(CLOCK_MONOTONIC, &started);
    sqlite3_progress_handler(
        con, 1000,
        [](void *) {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            return now.tv_sec - started.tv_sec > 1 ? 1 : 0;
        },
        nullptr);
    // Each statement on its own, so that one that fails does not keep the others out.
    const char *next = sql.c_str();
    while (next != nullptr && *next != '\0') {
        sqlite3_stmt *stmt = nullptr;
        const char *tail = nullptr;
        if (sqlite3_prepare_v2(con, next, -1, &stmt, &tail) == SQLITE_OK && stmt != nullptr)
            sqlite3_step(stmt);
        sqlite3_finalize(stmt);
        if (tail == next) break;
        next = tail;
    }
    sqlite3_close_v2(con);
}

// The set-up of an arriving drive, on this thread.
void arrive(const Place &p) {
    DbDevRec *dr = db_get_ldb_dev_rec(kDrive);
    check(dr != nullptr);
    dr->deviceID = kDrive;
    dbRtnCode result = DBRC_FILE_IO_ERROR;
    if (db_create_device_folders(dr->root_folder)) {
        switch (db_ddb_check(p.ddb.c_str(), kDrive)) {
        case DB_DDB_READY:
            result = DBRC_OK;
            break;
        case DB_DDB_CREATE:
            result = db_create_ddb(p.ddb.c_str(), dr, nullptr);
            break;
        case DB_DDB_SKIP:
            break;
        }
        if (result == DBRC_OK) result = db_setup_ddb(p.ddb.c_str(), dr, nullptr, nullptr);
        if (result == DBRC_OK || result == DBRC_DB_ERROR) db_load_device(kDrive, true);
    }
    db_free_dev_rec(dr);
}

// Read as it lies: a journal left beside it is neither rolled back nor followed.
std::string one(const std::string &db, const std::string &sql) {
    sqlite3 *con = nullptr;
    std::string out;
    char *uri = sqlite3_mprintf("file:%s?immutable=1", db.c_str());
    check(uri != nullptr);
    const int opened = sqlite3_open_v2(uri, &con, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    sqlite3_free(uri);
    if (opened == SQLITE_OK) {
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v2(con, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_text(stmt, 0) != nullptr)
            out = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0));
        sqlite3_finalize(stmt);
    }
    sqlite3_close_v2(con);
    return out;
}

void expectCarried(const Place &p) {
    const std::string lo = std::to_string(db_device_id_floor(kDrive));
    const std::string hi = std::to_string(db_device_id_ceiling(kDrive));
    for (const std::string table : {"Songs", "Videos"}) {
        const std::string key = table == "Songs" ? "songid" : "id";
        check(one(p.ldb,
                  "SELECT count(*) FROM " + table + " WHERE " + key + " <= " + lo + " OR " + key +
                      " >= " + hi +
                      " OR typeof(file_path) != 'text' OR substr(file_path, 1, 1) != '/' OR "
                      "instr(file_path || '/', '/../') > 0 OR instr(CAST(file_path AS BLOB), x'00') > 0 "
                      "OR file_path GLOB ('*[' || char(1) || '-' || char(31) || char(127) || ']*');") == "0");
    }
    check(one(p.ldb, "SELECT count(*) FROM Playlists WHERE id > 1 AND (id <= " + lo + " OR id >= " + hi +
                         " OR instr(file_path || '/', '/../') > 0);") == "0");
    for (const char *column : {"title", "artist", "album", "genre", "comments"})
        check(one(p.ldb, std::string("SELECT ifnull(max(length(CAST(") + column + " AS BLOB))), 0) <= " +
                             std::to_string(DB_TEXT_MAX_BYTES) + " FROM Songs;") == "1");
}

void be32(std::string &out, u32 v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(v >> shift);
}

// A rollback journal of the drive database as a transaction cut short leaves it: a header without
// page records (the database's own pages).
std::string journalHeader(const Place &p) {
    std::string out(reinterpret_cast<const char *>(db_detail::kJournalMagic), sizeof db_detail::kJournalMagic);
    be32(out, 0);
    be32(out, 1);
    be32(out, static_cast<u32>(fs::file_size(p.ddb) / 4096));
    be32(out, 512);
    be32(out, 4096);
    out.resize(512, '\0');
    return out;
}

// The tail that names a super-journal: the lock-byte page's number, the name, its length and
// checksum, the magic.
std::string superTail(const std::string &name) {
    std::string out;
    be32(out, 0x40000000u / 4096 + 1);
    out += name;
    u32 sum = 0;
    for (const char c : name) sum += static_cast<u32>(static_cast<signed char>(c));
    be32(out, static_cast<u32>(name.size()));
    be32(out, sum);
    out.append(reinterpret_cast<const char *>(db_detail::kJournalMagic), sizeof db_detail::kJournalMagic);
    return out;
}

// An input that starts with this byte and a pick leaves side files (chosen by the pick) beside the
// database its program writes; inputs without it leave none, as before side files were written.
constexpr uint8_t kSideFilesMark = 0xFA;

// Side files beside the drive database, chosen by pick.
void leaveSideFiles(const Place &p, unsigned pick, const uint8_t *data, size_t size) {
    const std::string journal = p.ddb + "-journal";
    const std::string targets[] = {p.outside + "/secret.mp3", p.ldb, p.ddb + "-mj0A1B2C3D"};
    const std::string &target = targets[(pick / 8) % std::size(targets)];
    if (target == targets[2]) std::ofstream(target, std::ios::binary) << kSecret;
    const std::string bytes(reinterpret_cast<const char *>(data), std::min<size_t>(size, 4096));
    switch (pick % 8) {
    case 1:
        std::ofstream(journal, std::ios::binary) << journalHeader(p);
        break;
    case 2:
        std::ofstream(journal, std::ios::binary) << journalHeader(p) << superTail(target);
        break;
    case 3:
        // Bytes of the input, then the tail.
        std::ofstream(journal, std::ios::binary) << bytes << superTail(target);
        break;
    case 4: {
        // A log with the write-ahead log's magic and the input's bytes after it.
        std::string wal = "\x37\x7f\x06\x82";
        wal += bytes;
        std::ofstream(p.ddb + "-wal", std::ios::binary) << wal;
        break;
    }
    case 5:
        std::ofstream(journal, std::ios::binary) << journalHeader(p) << superTail(target);
        std::ofstream(p.ddb + "-wal", std::ios::binary) << bytes;
        break;
    case 6:
        fs::create_symlink(target, journal);
        break;
    default:
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const Place &p = place();
    // A fresh drive database and local database for each input.
    for (const fs::directory_entry &e : fs::directory_iterator(p.root + "/Quilo4_Database"))
        fs::remove_all(e.path());
    fs::copy_file(p.ddbTemplate, p.ddb);
    for (const char *suffix : {"-wal", "-shm", "-journal"}) fs::remove(p.ldb + suffix);
    fs::copy_file(p.ldbTemplate, p.ldb, fs::copy_options::overwrite_existing);
    const bool sideFiles = size >= 2 && data[0] == kSideFilesMark;
    const unsigned pick = sideFiles ? data[1] : 0;
    Input in(sideFiles ? data + 2 : data, sideFiles ? size - 2 : size);
    write(p.ddb, program(in));
    // What the author's own tool left in the triggers' table: the unit may add nothing to it.
    const std::string pwned = one(p.ddb, "SELECT count(*) FROM Pwned;");
    leaveSideFiles(p, pick, data, size);
    // A journal naming a super-journal is never rolled back: what it names stays as it is.
    const bool foreign = !db_detail::foreignSideFile(p.ddb).empty();

    // The merge alone, as for a database found as it is, then the set-up of an arriving drive.
    db_load_device(kDrive, false);
    expectCarried(p);
    check(fs::is_regular_file(p.ldb));
    check(db_clean_ldb_st(kDrive) == DBRC_OK);
    arrive(p);
    expectCarried(p);
    // A later start: the drive's rows are verified against what the local database kept.
    db_load_device(kDrive, false);
    expectCarried(p);

    // No trigger ran, wherever its table is now (moved aside or not).
    for (const fs::directory_entry &e : fs::directory_iterator(p.root + "/Quilo4_Database")) {
        const std::string name = e.path().filename().string();
        const bool companion = name.ends_with("-wal") || name.ends_with("-shm") || name.ends_with("-journal");
        if (name.rfind(DB_DDB_FILE, 0) == 0 && !companion)
            check(one(e.path().string(), "SELECT count(*) FROM Pwned;").empty() ||
                  one(e.path().string(), "SELECT count(*) FROM Pwned;") == pwned);
    }
    check(readAll(p.outside + "/secret.mp3") == kSecret);
    if (foreign) check(!fs::exists(p.ddb + "-journal") || db_detail::foreignSideFile(p.ddb).empty());
    check(!fs::exists(p.ddb + "-mj0A1B2C3D") || readAll(p.ddb + "-mj0A1B2C3D") == kSecret);
    check(fs::directory_iterator(p.outside) != fs::directory_iterator() &&
          std::distance(fs::directory_iterator(p.outside), fs::directory_iterator()) == 1);
    check(db_connection_registry_size() == 0);
    return 0;
}
