// What a connection to a drive database may run. The database is a stranger's file: nothing its
// author wrote into it runs in the unit (no trigger, no view; defensive mode, no trusted schema),
// and no statement on it runs longer than a set time, so that neither a set-up thread nor the
// shutdown can hang on it. The library's own SQL reaches the drive's rows through temporary
// views that let only rows the local id scheme can carry through, with their texts bounded.
#pragma once

#include "orvsys/orvint.h"

#include <sqlite3.h>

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

// Applies the drive policy to a connection just opened on a drive database: defensive mode,
// triggers and views of the database off, no trusted schema, the statement time bound, and the
// SQL function "orv_cut_text" (a text cut to DB_TEXT_MAX_BYTES on a character boundary).
// Returns: SQLite's result code.
int applyDrivePolicy(sqlite3 *con);

// Sets the bound (kDriveStatementMs at start); tests shorten it.
void setDriveStatementMs(u32 ms);

// The statement time bound on the calling thread: set when a statement starts and after every
// wait for a lock (each connection is used by the thread that opened it).
void restartStatementClock();

// Returns: a description ("trigger Name") of the first object in con's main database that the
// unit does not create on a drive (a trigger, a view, a virtual table), empty when there is none
// or when the schema cannot be read (*readable false then).
std::string foreignSchemaObject(sqlite3 *con, bool *readable = nullptr);

// Returns: a description ("table Songs", "column Songs.title", "Songs.songid is not its integer
// primary key") of the first part the library's SQL needs that con's main database lacks; empty
// when it has them all.
std::string missingSchemaPart(sqlite3 *con);

// Lets triggers run on a drive connection that attached the local database (whose full-text
// triggers keep its search table in step), once the drive's own schema holds no trigger, view or
// virtual table. Returns: SQLITE_OK, or SQLITE_CORRUPT after a line naming what was found.
int allowLocalTriggers(sqlite3 *con);

// The SQL condition (on Songs, Videos) of a row whose id a global id carries and whose path is a
// relative path of at most 1024 bytes that stays on the drive.
extern const char kDriveSongRowOk[];
extern const char kDriveVideoRowOk[];

enum class DriveRows { songs, videos };

// Creates, on con (a drive connection), the temporary views DriveSongs and DriveVideos: the
// drive's rows that pass the conditions above, texts cut, numbers of another type read as NULL.
// Prints a line with the count of the rows of kind report that the views leave out, and the
// first few of them. Returns: SQLite's result code.
int createDriveViews(sqlite3 *con, u32 dev_id, DriveRows report);

} // namespace db_detail
