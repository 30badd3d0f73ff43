// The checker of an interrupted workload: five properties, each failure one line.
//   1. every database opens and passes the integrity check and the full-text integrity-check;
//   2. every oracle line holds: a key's last committed value, or the value of a call on it that
//      was under way when the workload stopped;
//   3. the local Songs table has the program's definition, Songs and SongSearch have as many
//      rows, Config has its 35 rows, the play queue's positions run 1..n, each drive database
//      has one Device row;
//   4. each drive's "Quilo4_Database/" and "analysis/" folders and every analysis file written
//      before the stop exist;
//   5. the library's start brings drive 1 into use and its local songs then equal its database's.
#include "dbctl.h"
#include "dbtorture.h"

#include "db/connect/db_connection.h"
#include "db/drives/db_cursor_value.h"
#include "db/drives/db_devices.h"
#include "db/connect/db_handles.h"
#include "db/drives/db_paths.h"
#include "db/connect/db_query.h"
#include "db/thread/db_thread.h"

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// The local Songs table as the program defines it.
constexpr char kSongsDefinition[] =
    "CREATE TABLE Songs ( songid      INTEGER PRIMARY KEY, file_path   TEXT, title       TEXT COLLATE EURO, "
    "artist      TEXT COLLATE EURO, album       TEXT COLLATE EURO, track_num   INTEGER, genre       TEXT COLLATE "
    "EURO, bpm         REAL, bpm_tapped  REAL, playtime    INTEGER, comments    TEXT COLLATE EURO, is_analysed "
    "INTEGER NOT NULL, session     INTEGER, bpm_type    INTEGER)";
constexpr u32 kConfigRows = 35;
// A local song id holds the drive number above its low 22 bits and the drive's own song id in
// them. For example, song 5 of drive 1 is (1 << 22) + 5 = 4194309; 4194309 >> 22 gives drive 1 and
// 4194309 & kLocalIdMask gives 5.
constexpr u32 kLocalIdMask = 0x3FFFFF;

// A key is committed only by a line without "try". Each "try" after the last commit adds an
// allowed value to open, and the next commit clears open.
struct Expectation {
    bool committed = false;
    std::string value;          // the last committed value
    std::set<std::string> open; // values of calls under way after it
};

// analysis_files holds the paths named by every analysis line, tried or committed. started needs a
// committed "start". A committed "drive N generated" adds N to drives only, while a committed bare
// "drive N" (an arrival) adds it to set_up as well.
struct Oracle {
    std::map<std::string, Expectation> keys;
    std::vector<std::string> analysis_files;
    bool started = false;
    std::set<u32> drives;     // drive databases made
    std::set<u32> set_up;     // drives the library set up (its folders made)
};

// Splits on whitespace; a blank line gives an empty vector.
std::vector<std::string> words(const std::string &line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// Joins w[from] up to w[to - 1] with single spaces, stopping at the end of w. For example,
// join({"a", "b", "c"}, 1, 5) gives "b c".
std::string join(const std::vector<std::string> &w, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to && i < w.size(); ++i) out += (out.empty() ? "" : " ") + w[i];
    return out;
}

// Splits an oracle line into its key and value. Returns: false for a line that holds no value.
bool keyAndValue(const std::vector<std::string> &w, std::string *key, std::string *value) {
    const std::string &kind = w[0];
    std::size_t arity = 0;
    if (kind == "songs" || kind == "local" || kind == "setting" || kind == "drive") arity = 1;
    else if (kind == "cursor" || kind == "playlist") arity = 2;
    else if (kind == "analysis") arity = 1;
    else if (kind == "djname" || kind == "queue") arity = 0;
    else if (kind == "session" || kind == "nosession") arity = 2;
    else return false;
    // A bare "queue" passes with arity 0 and value "". This is what the restart's call expects,
    // and column() returns "" for an empty RBox.
    if (w.size() < 1 + arity) return false;
    if (kind == "session" || kind == "nosession") {
        *key = "session " + join(w, 1, 3);
        *value = kind == "session" ? "present" : "absent";
    } else if (kind == "playlist") {
        *key = join(w, 0, 3);
        *value = "present";
    } else if (kind == "drive") {
        *key = join(w, 0, 2);
        *value = "made";
    } else if (kind == "analysis") {
        *key = join(w, 0, 2);
        *value = w.size() > 2 ? w[2] : "";
    } else {
        *key = join(w, 0, 1 + arity);
        *value = join(w, 1 + arity, w.size());
    }
    return true;
}

Oracle readOracle(const std::string &path) {
    Oracle o;
    // No oracle path gives an empty Oracle; torture_check then fills started and the drive sets
    // from the files that exist.
    if (path.empty()) return o;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> w = words(line);
        if (w.empty()) continue;
        const bool tried = w[0] == "try";
        if (tried) w.erase(w.begin());
        if (w.empty()) continue;
        if (w[0] == "analysis")
            for (std::size_t i = 3; i < w.size(); ++i) o.analysis_files.push_back(w[i]);
        if (!tried && w[0] == "start") o.started = true;
        // The size check guards stoul. The size-2 test separates an arrival from "drive 2
        // generated", whose folders the library never made.
        if (!tried && w[0] == "drive" && w.size() > 1) {
            o.drives.insert(static_cast<u32>(std::stoul(w[1])));
            if (w.size() == 2) o.set_up.insert(static_cast<u32>(std::stoul(w[1])));
        }
        std::string key, value;
        if (!keyAndValue(w, &key, &value)) continue;
        Expectation &e = o.keys[key];
        // Tries before any commit leave committed false, and oracle() then skips the key entirely.
        if (tried) {
            e.open.insert(value);
        } else {
            e.committed = true;
            e.value = value;
            e.open.clear();
        }
    }
    return o;
}

// Each failed property prints one "FAIL ..." line and counts toward the exit status.
class Checker {
  public:
    explicit Checker(const TortureDirs &dirs) : dirs_(dirs) {}

    void fail(const std::string &what) {
        printf("FAIL %s\n", what.c_str());
        ++failures_;
    }
    int failures() const { return failures_; }

    std::string ldb() const { return dirs_.app() + "/local.db"; }
    std::string ddb(u32 drive) const { return dirs_.drive(drive) + "/Quilo4_Database/Korvel_DJ_DB.db"; }

    // Property 1 for one file.
    void integrity(const std::string &path) {
        printf("check %s: ", path.c_str());
        fflush(stdout);
        // A nonzero result from dbctl_check counts as one failure for this file.
        if (dbctl_check(path.c_str()) != 0) fail("integrity of " + path);
        fflush(stdout);
    }

    // The first column of the first row, as text ("" for none or NULL); "?" after a failure.
    std::string text(const std::string &db, const std::string &sql) {
        DbList *list = db_create_list();
        const dbRtnCode rc = list != nullptr ? db_run_select(db.c_str(), sql.c_str(), list) : DBRC_MEM_ERROR;
        std::string out = rc != DBRC_OK ? "?" : "";
        // The first row's first column sits at results[cols], the same layout firstSongs and
        // readQueue index as r * cols from r = 1.
        if (rc == DBRC_OK && list->rows > 0 && list->results[list->cols] != nullptr) out = list->results[list->cols];
        db_free_list(list);
        return out;
    }

    // Gives the first column of every row joined by single spaces, with NULL as "". This matches
    // the part of queueLine after its "queue" word.
    std::string column(const std::string &db, const std::string &sql) {
        DbList *list = db_create_list();
        const dbRtnCode rc = list != nullptr ? db_run_select(db.c_str(), sql.c_str(), list) : DBRC_MEM_ERROR;
        std::string out = rc != DBRC_OK ? "?" : "";
        for (int r = 1; rc == DBRC_OK && r <= list->rows; ++r)
            out += std::string(out.empty() ? "" : " ") + (list->results[r * list->cols] ? list->results[r * list->cols] : "");
        db_free_list(list);
        return out;
    }

    // The value a key holds now.
    std::string actual(const std::string &key) {
        const std::vector<std::string> w = words(key);
        const std::string &kind = w[0];
        auto drive = [&](const std::string &id) { return static_cast<u32>(std::stoul(id)); };
        if (kind == "songs")
            return text(ddb(drive(w[1])), "SELECT count(*) FROM Songs WHERE ifnull(session, 0) = 0;");
        // Counts ids strictly between N << 22 and (N + 1) << 22. For drive 1 that is above 4194304
        // and below 8388608, the same range localCountSql uses.
        if (kind == "local") {
            const unsigned long long lo = static_cast<unsigned long long>(drive(w[1])) << 22;
            return text(ldb(), "SELECT count(*) FROM Songs WHERE songid > " + std::to_string(lo) + " AND songid < " +
                                   std::to_string(lo + (1ull << 22)) + ";");
        }
        if (kind == "drive") return exists(ddb(drive(w[1]))) ? "made" : "missing";
        if (kind == "setting") return text(ldb(), "SELECT value FROM Config WHERE id = " + w[1] + ";");
        if (kind == "djname") return text(ldb(), "SELECT value FROM Config WHERE id = 1;");
        if (kind == "queue") return column(ldb(), "SELECT songid FROM RBox ORDER BY sort_order;");
        // The second word is a local song id for analysis and cursor keys, which are split by >>
        // 22 and the mask. For playlist and session keys it is a drive number.
        const u32 song = w.size() > 1 ? drive(w[1]) : 0;
        if (kind == "analysis")
            return text(ddb(song >> 22), "SELECT analysis_hash FROM Songs WHERE songid = " +
                                             std::to_string(song & kLocalIdMask) + ";");
        if (kind == "cursor") return cursor(song, static_cast<u32>(std::stoul(w[2])));
        if (kind == "playlist")
            return text(ddb(song), "SELECT count(*) FROM Playlists WHERE title = '" + w[2] + "';") == "0" ? "absent"
                                                                                                      : "present";
        if (kind == "session")
            return text(ddb(song), "SELECT count(*) FROM Songs WHERE file_path LIKE '%/" + w[2] + "';") == "0"
                       ? "absent"
                       : "present";
        return "?";
    }

    // Reads the triggers blob only when it has exactly DB_CURSOR_BLOB_SIZE bytes. The value for
    // index i starts at byte 4 * i, so index 2 reads bytes 8 to 11. Anything else, including a
    // missing row, gives "?".
    std::string cursor(u32 song, u32 index) {
        sqlite3 *con = nullptr;
        if (db_open_connection(ddb(song >> 22).c_str(), &con) != DBRC_OK) return "?";
        std::string out = "?";
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v2(con, "SELECT triggers FROM Songs WHERE songid = ?1;", -1, &stmt, nullptr) == SQLITE_OK) {
            sqlite3_bind_int64(stmt, 1, song & kLocalIdMask);
            if (sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_bytes(stmt, 0) == static_cast<int>(DB_CURSOR_BLOB_SIZE)) {
                const auto *blob = static_cast<const unsigned char *>(sqlite3_column_blob(stmt, 0));
                out = std::to_string(db_verify_cursor_value(db_cursor_load(blob + 4 * index)));
            }
        }
        sqlite3_finalize(stmt);
        db_close_connection(con);
        return out;
    }

    static bool exists(const std::string &path) {
        struct stat st {};
        return stat(path.c_str(), &st) == 0;
    }

    static bool isDir(const std::string &path) {
        struct stat st {};
        return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }

    // The current value must equal the committed one or any value still open. For example, setting
    // 5 is committed as "0" and then tried as "1", so a cut during that call may leave either.
    void oracle(const Oracle &o) {
        for (const auto &[key, e] : o.keys) {
            if (!e.committed) continue;
            const std::string now = actual(key);
            if (now == e.value || e.open.count(now) != 0) continue;
            std::string open;
            for (const std::string &v : e.open) open += " or \"" + v + "\"";
            fail("oracle " + key + ": \"" + now + "\", expected \"" + e.value + "\"" + open);
        }
    }

    // The Songs definition is compared as the exact text stored in sqlite_master. Both counts come
    // back as one text "N M", so a failed read ("?") splits into one word and fails.
    void tables(const std::set<u32> &drives) {
        const std::string songs = text(ldb(), "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'Songs';");
        if (songs != kSongsDefinition) fail("the Songs table reads \"" + songs + "\"");
        const std::string counts = text(ldb(), "SELECT (SELECT count(*) FROM Songs) || ' ' || (SELECT count(*) FROM SongSearch);");
        const std::vector<std::string> c = words(counts);
        if (c.size() != 2 || c[0] != c[1]) fail("Songs and SongSearch rows: " + counts);
        const std::string config = text(ldb(), "SELECT count(*) FROM Config;");
        if (config != std::to_string(kConfigRows)) fail("Config rows: " + config);
        // Each queue position is compared with its rank. Positions 1, 2, 4 give one mismatch,
        // because the third row has rank 3.
        const std::string gaps =
            text(ldb(), "SELECT count(*) FROM (SELECT sort_order, row_number() OVER (ORDER BY sort_order) AS n FROM RBox) "
                        "WHERE sort_order != n;");
        if (gaps != "0") fail("queue positions off 1..n: " + column(ldb(), "SELECT sort_order FROM RBox ORDER BY sort_order;"));
        for (const u32 d : drives) {
            const std::string devices = text(ddb(d), "SELECT count(*) FROM Device;");
            if (devices != "1") fail("drive " + std::to_string(d) + " Device rows: " + devices);
        }
    }

    // Only drives the library set up must have these folders. Every named analysis file must
    // exist, whichever drive it is on.
    void folders(const std::set<u32> &drives, const std::vector<std::string> &files) {
        for (const u32 d : drives) {
            for (const std::string &folder : {dirs_.drive(d) + "/Quilo4_Database", dirs_.drive(d) + "/Quilo4_Database/analysis"})
                if (!isDir(folder)) fail("missing folder " + folder);
        }
        for (const std::string &file : files)
            if (!exists(file)) fail("missing analysis file " + file);
    }

    // Property 5: the start, drive 1's arrival, its status and its songs.
    void startPath() {
        if (!torture_start_library()) {
            fail("the library's start failed");
            return;
        }
        const u32 id = torture_arrive(dirs_.drive(1), 1);
        if (id == 0) {
            fail("drive 1 was not set up");
            return;
        }
        db_eject_missing_devices();
        const std::string status = text(ldb(), "SELECT status FROM Devices WHERE id = " + std::to_string(id) + ";");
        if (status != std::to_string(DB_DS_IN_USE)) fail("drive 1 status " + status);
        sqlite3 *con = nullptr;
        if (db_open_connection(ddb(1).c_str(), &con) != DBRC_OK || db_attach_local_db(con, nullptr) != DBRC_OK) {
            fail("drive 1 cannot be compared");
            db_close_connection(con);
            return;
        }
        const std::string lo = std::to_string(static_cast<unsigned long long>(id) << 22);
        const std::string hi = std::to_string((static_cast<unsigned long long>(id) + 1) << 22);
        const std::string local = "SELECT songid, file_path, title, artist, album, track_num, genre, bpm, bpm_tapped, "
                                  "bpm_type, playtime, comments, is_analysed, session FROM ldb.Songs WHERE songid > " +
                                  lo + " AND songid < " + hi;
        // The drive's rows are mapped to local form: the id becomes (id << 22) + songid, and an
        // analysis_hash longer than one character stands for is_analysed 1. Only rows with is_bad
        // = 0 are included.
        const std::string drive =
            "SELECT ((" + std::to_string(id) + "<<22)+songid), file_path, title, artist, album, track_num, genre, bpm, "
            "bpm_tapped, bpm_type, playtime, comments, (ifnull(length(analysis_hash), 0) > 1), session FROM Songs "
            "WHERE is_bad = 0";
        u32 onlyLocal = 0, onlyDrive = 0;
        // EXCEPT in both directions counts the rows that only one side has. Equal sets need both
        // counts to be zero, and duplicate rows collapse in EXCEPT.
        const dbRtnCode a = db_read_u32_on_con(con, ("SELECT count(*) FROM (" + local + " EXCEPT " + drive + ");").c_str(), &onlyLocal);
        const dbRtnCode b = db_read_u32_on_con(con, ("SELECT count(*) FROM (" + drive + " EXCEPT " + local + ");").c_str(), &onlyDrive);
        db_close_connection(con);
        if (a != DBRC_OK || b != DBRC_OK) fail("drive 1 comparison failed");
        else if (onlyLocal != 0 || onlyDrive != 0)
            fail("drive 1 after its verify: " + std::to_string(onlyLocal) + " local rows differ, " +
                 std::to_string(onlyDrive) + " drive rows missing");
    }

  private:
    const TortureDirs &dirs_;
    int failures_ = 0;
};

} // namespace

int torture_check(const TortureDirs &dirs, const std::string &oracle_path) {
    Oracle o = readOracle(oracle_path);
    Checker c(dirs);
    if (oracle_path.empty()) {
        // No workload's oracle (the library thread was killed): what exists was made by the library.
        o.started = Checker::exists(c.ldb());
        // With no oracle, every drive database that exists is treated as both made and set up, so
        // its folders are required.
        for (u32 d = 1; d <= 2; ++d)
            if (Checker::exists(c.ddb(d))) o.drives.insert(d), o.set_up.insert(d);
    }
    std::set<u32> drives = o.drives;
    std::vector<std::string> databases;
    // local.db is checked whenever it exists, even without a committed start.
    if (o.started || Checker::exists(c.ldb())) databases.push_back(c.ldb());
    for (u32 d = 1; d <= 2; ++d) {
        if (Checker::exists(c.ddb(d))) {
            databases.push_back(c.ddb(d));
        } else if (drives.count(d) != 0) {
            c.fail("drive " + std::to_string(d) + " has no database");
        }
    }
    for (const std::string &db : databases) c.integrity(db);
    // The remaining properties run only once every database has passed its integrity check.
    if (c.failures() == 0) {
        c.oracle(o);
        if (o.started) c.tables(drives);
        c.folders(o.set_up, o.analysis_files);
    }
    if (c.failures() == 0) {
        c.startPath();
        c.integrity(c.ldb());
        // The arrival in startPath has made or verified drive 1's database, so its Device row is
        // checked as well.
        drives.insert(1);
        if (c.failures() == 0) c.tables(drives);
    }
    // The count argument is ignored by the "ok\n" format and printed by the other.
    printf(c.failures() == 0 ? "ok\n" : "%d failure(s)\n", c.failures());
    return c.failures() == 0 ? 0 : 1;
}
