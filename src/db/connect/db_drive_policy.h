// What a connection to a drive database may run. The database is a stranger's file: nothing its
// author wrote into it runs in the unit (no trigger, no view; defensive mode, no trusted schema),
// and no statement on it runs longer than a set time, so that neither a set-up thread nor the
// shutdown can hang on it. The library's own SQL reaches the drive's rows through temporary
// views that let only rows the local id scheme can carry through, with their texts bounded.
#pragma once

#include "orvsys/orvint.h"

#include <sqlite3.h>

#include <cstddef>
#include <string>

namespace db_detail {

// A statement on a drive database that works longer than this, in processor time of its
// thread, plus kDriveStatementMsPerMiB for each MiB of the database file, is stopped and fails
// with SQLITE_INTERRUPT. Nothing of the database's author runs, so only a damaged or hostile
// file's size and shape can make the unit's own statements work that long.
inline constexpr u32 kDriveStatementMs = 15000;
inline constexpr s64 kDriveStatementMsPerMiB = 1000;

// The highest id within a drive that a global id carries.
inline constexpr s64 kDriveMaxLocalId = 0x3FFFFF;

// The longest value (text or blob) a drive connection reads or makes. The longest the unit
// writes is a playlist's song list, 4 bytes per entry of a playlist file of at most 16 MiB whose
// shortest entry line ("a.mp3" and its line end) takes 6 bytes: under 11 MiB. A longer value is
// a stranger's, and SQLite refuses it (SQLITE_TOOBIG) before it is loaded.
inline constexpr int kDriveValueMaxBytes = 16 << 20;
// The deepest expression and the most columns and function arguments the unit's own statements
// on a drive need, with room to spare.
inline constexpr int kDriveExprDepth = 100;
inline constexpr int kDriveColumns = 200;
inline constexpr int kDriveFunctionArgs = 16;

// Applies the drive policy to a connection just opened on a drive database: defensive mode,
// triggers and views of the database off, no trusted schema, the statement time bound, the
// length, depth, column and argument limits above, and the SQL functions "orv_cut_text" (a text
// cut to DB_TEXT_MAX_BYTES on a character boundary), "orv_drive_path" (1 for a text that
// db_is_drive_path takes, judged as the bytes it is; 0 otherwise) and "orv_drive_path_fault" (why
// orv_drive_path refuses a value: db_path_fault_text, or "is no text"; NULL when it takes it).
// Returns: SQLite's result code.
int applyDrivePolicy(sqlite3 *con);

// Sets the bound (kDriveStatementMs at start); tests shorten it.
void setDriveStatementMs(u32 ms);

// Returns: the calling thread's processor time, in ms: the work it has done, which a busy unit
// or a lock held elsewhere does not lengthen.
s64 threadCpuMs();

// The longest the check of a drive database's pages at its set-up may take, in time on the wall
// clock: a huge or slow drive is read at the speed of its reads, which the processor-time bound
// does not count.
inline constexpr u32 kDriveCheckMs = 10000;

// Returns: the bound of the check (kDriveCheckMs at start). Sets it; tests shorten it.
u32 driveCheckMs();
void setDriveCheckMs(u32 ms);

// While it lives, the calling thread's statements on drive databases also stop, failing with
// SQLITE_INTERRUPT, once ms have passed on the monotonic clock from its making.
class DriveStatementDeadline {
  public:
    explicit DriveStatementDeadline(u32 ms);
    ~DriveStatementDeadline();
    DriveStatementDeadline(const DriveStatementDeadline &) = delete;
    DriveStatementDeadline &operator=(const DriveStatementDeadline &) = delete;

  private:
    s64 outer_;
};

// The statement time bound on the calling thread: set when a statement starts and after every
// wait for a lock (each connection is used by the thread that opened it).
void restartStatementClock();

// How much of a drive database's schema foreignSchemaObject holds against the unit's own.
enum class SchemaScope {
    // What runs the author's code in the unit's statements: triggers, views, virtual tables and
    // indexes (an index evaluates its expressions and conditions on every row written). Holds at
    // every schema version.
    code,
    // Every object of the schema (type, name, table and SQL text) against what the unit's
    // creation script makes, both ways. Holds at the unit's own version only.
    whole
};

// Returns: what sets con's main database apart from what the unit makes on a drive: "holds a
// trigger Name the unit did not make" for the first object of the database the unit does not
// make (what runs code named first), or, with scope whole, "lacks an index Name the unit makes";
// empty when nothing does, or when the schema or the unit's own cannot be read (*readable false).
std::string foreignSchemaObject(sqlite3 *con, bool *readable = nullptr,
                                SchemaScope scope = SchemaScope::code);

// Returns: a description ("table Songs", "column Songs.title", "Songs.songid is not its integer
// primary key") of the first part the library's SQL needs that con's main database lacks; empty
// when it has them all.
std::string missingSchemaPart(sqlite3 *con);

// Lets triggers run on a drive connection that attached the local database (whose full-text
// triggers keep its search table in step), once the drive's own schema holds no trigger, view or
// virtual table. Returns: SQLITE_OK, or SQLITE_CORRUPT after a line naming what was found.
int allowLocalTriggers(sqlite3 *con);

// The SQL condition (on Songs, Videos) of a row whose id a global id carries and whose path is a
// path the unit keeps for a drive (db_is_drive_path).
extern const char kDriveSongRowOk[];
extern const char kDriveVideoRowOk[];

enum class DriveRows { songs, videos, playlists };

// Finds the rows of kind in con's main database that hold a value longer than
// kDriveValueMaxBytes where the library reads them, without loading any such value, and calls
// found with each row's id (at most limit rows). Returns: SQLite's result code of the walk
// (SQLITE_OK when it went through).
int findOversizedRows(sqlite3 *con, DriveRows kind, std::size_t limit, void (*found)(s64 id, void *arg),
                      void *arg);

// Returns: "Songs.analysis_hash" for the first column of an index of con's main database that holds
// a value longer than kDriveValueMaxBytes (a look-up or an insert through that index compares
// with the whole value, which SQLite then loads past its length limit; the row cannot even be
// deleted); empty when there is none or when it cannot be told.
std::string oversizedIndexedColumn(sqlite3 *con);

// Creates, on con (a drive connection), the temporary views DriveSongs and DriveVideos: the
// drive's rows that pass the conditions above and hold no value over kDriveValueMaxBytes, texts
// cut, numbers of another type read as NULL. Prints a line for each row of kind report left out
// for a value's length, and one with the count of the others the views leave out, and the first
// few of them. Returns: SQLite's result code.
int createDriveViews(sqlite3 *con, u32 dev_id, DriveRows report);

} // namespace db_detail
