// The library's database connections: every library operation opens its own short-lived
// connection on the calling thread and closes it before it returns. A registry keeps the open
// connections for diagnostics; SQLite's result codes become dbRtnCode; a busy handler waits
// out other writers with a randomised back-off.
#pragma once

#include "db/connect/db_rtn.h"
#include "orvsys/orvint.h"

#include <sqlite3.h>

#include <cstddef>

// One open connection, owned by the registry.
struct db_connection_info {
    char *db_path;     // heap copy of the path; null for the local database
    char *thread_name; // heap string, always empty
    sqlite3 *conn;
    bool ldb_attached; // the local database is attached as "ldb"
};

// Frees the record and its strings. Null is accepted.
void db_connection_info_destroy(db_connection_info *info);

// Makes the registry ready. It lives until the process ends, so that a connection closed
// after db_connection_registry_destroy still finds it.
void db_connection_registry_init();

// Prints the active connections, then drops every record (the connections stay open; their
// owners close them).
void db_connection_registry_destroy();

// Returns: the number of connections in the registry.
std::size_t db_connection_registry_size();

// Needs: db_path names an existing database file; db_con not null.
// Opens a connection in full-mutex mode without creating the file, registers it and sets its
// policy: extended result codes, the busy handler, the trace hook while print_queries is set,
// EURO on demand, in-memory temporary storage, trusted schema on, synchronous=FULL for a
// drive database, and the "unaccent" tokenizer for the local database (a path ending in
// "local.db").
// Returns: DBRC_OK with *db_con set; -9 when an argument is null; else the mapped failure
// with *db_con null (a missing file gives -1 with "DB: Error -- could not open DB File.").
dbRtnCode db_open_connection(const char *db_path, sqlite3 **db_con);

// As db_open_connection, but creates the file when it is missing. Only the paths that create a
// database call it.
dbRtnCode db_create_connection(const char *db_path, sqlite3 **db_con);

// Removes the connection from the registry and closes it (statements left open are finalised
// by SQLite when their owner does). Returns: DBRC_OK for null, else the mapped close result.
dbRtnCode db_close_connection(sqlite3 *db_con);

// Needs: ddb_con an open drive connection.
// Attaches the local database as "ldb" through the query runner (with ddb_dev_root for space
// recovery), registers "unaccent" on the connection and marks it attached.
// Returns: the attach result (-1 when ddb_con is null).
dbRtnCode db_attach_local_db(sqlite3 *ddb_con, const char *ddb_dev_root);

// Maps a SQLite result code by its primary code (sql_rc & 0xFF):
//   OK, ROW, DONE -> 0;  ERROR -> -1;  PERM, LOCKED, AUTH -> -6;  NOMEM, IOERR -> -8;
//   READONLY, CORRUPT -> -4;  INTERRUPT -> -7;  FULL -> -2;  ABORT -> 10;
//   SCHEMA, TOOBIG, MISMATCH -> -5;  CANTOPEN -> -1 after "DB: Error -- could not open DB File.";
//   PROTOCOL -> 10 after "DB: Protocol Error - fatal, but not serious.";  anything else -> -9.
// Every failure but CANTOPEN is logged with the query, the full (extended) code and
// SQLite's message for conn ("(no connection)" without one).
dbRtnCode db_interpret_sqlite_rc(int sql_rc, sqlite3 *conn, const char *query, const char *db_path);

// SQLite's busy handler, installed on every connection: waits 5 x (r mod min(retries + 1, 20)
// + min(retries >> 3, 2)) ms for a per-thread random r and asks SQLite to try again; at 400
// retries it prints " GAVE UP waiting for Sqlite..." and gives up (the statement fails with
// SQLITE_BUSY, -9).
int db_busy_handler(void *data, int retries);

// Returns: the back-off in ms for retries earlier calls and the random number r.
u32 db_busy_delay_ms(int retries, u32 r);

// Returns: the number of threads sleeping in the busy handler now (never negative). Long
// writers read it to let interactive readers in.
int db_busy_waiters();

// The sleep of the busy handler and of the retries; tests replace it. Null restores sys_sleep.
using db_sleep_fn = void (*)(u32 ms);
void db_set_sleep(db_sleep_fn fn);
void db_sleep(u32 ms);

// The trace hook while print_queries is set: prints query for the connection con.
void db_trace_fnc(sqlite3 *con, const char *query);

// Prints one query line for the connection described by info (null: unknown):
//   "[DB:local] :     query:\n           <query>" for a trace (query_time_ns < 0),
//   "... query(1.25 ms):" for a timed query, or, when sqlite_err is not 0,
//   "... executed query with ERROR <code> ('<errmsg>'):" followed by the active connections.
// Traces of FTS3's own statements and of the tokenizer registration are skipped unless
// show_fts_queries is set.
void db_print_query(const db_connection_info *info, const char *query, s64 query_time_ns, bool show_fts_queries,
                    int sqlite_err, const char *errmsg);

// Prints "Active connections:" and one line per registered connection.
void db_print_active_connections();
