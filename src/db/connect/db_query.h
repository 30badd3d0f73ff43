// Running statements on library databases: the query runner with its retries, table reads,
// prepared statements and typed single-value reads.
#pragma once

#include "db/browse/db_list.h"
#include "db/connect/db_rtn.h"
#include "orvsys/orvint.h"

#include <sqlite3.h>

#include <cstddef>

// Needs: query, one or more statements.
// Runs query on con, at most twice. With fast_write the connection writes with
// synchronous=NORMAL for this query and gets its own setting back afterwards. When the query
// fails inside a transaction it opened itself, that transaction is rolled back. A full drive
// or an I/O error (-2, -8) with dev_root given deletes the drive's reserve file and tries
// again after 1 ms; a read-only or corrupt result (-4) tries again after 1 ms.
// Returns: the mapped result of the last try; -1 when con or query is null.
dbRtnCode db_run_query_on_con(sqlite3 *con, const char *query, const char *dev_root, bool fast_write);

// Opens db_path (up to six tries while the open gives -6, 1 ms apart), runs the query as
// db_run_query_on_con and closes. Returns: the open's failure or the query's result.
dbRtnCode db_run_query(const char *dbPath, const char *query, const char *dev_root, bool fast_write);

// Needs: list made by db_create_list (a table it holds is freed first).
// Fills list with the rows of query (sqlite3_get_table's layout; rows excludes the names).
// Returns: the mapped result; -1 when con, query or list is null.
dbRtnCode db_run_select_on_con(sqlite3 *con, const char *query, DbList *list);

// Opens db_path (up to five tries while the open gives -6), selects as above and closes.
dbRtnCode db_run_select(const char *db_path, const char *query, DbList *list);

// Returns: a new list (free it with db_free_list) with the rows of query, empty when the query
// failed; null only when memory is out.
DbList *db_get_query_list(const char *db_path, const char *query);
DbList *db_get_query_list_on_connection(sqlite3 *con, const char *query);

// As sqlite3_prepare_v2, trying again up to 50 times while SQLite answers SQLITE_PROTOCOL.
int db_wrap_sqlite3_prepare_v2(sqlite3 *db, const char *zSql, int nByte, sqlite3_stmt **ppStmt, const char **pzTail);

// Needs: params_a holds params_c values (may be null when params_c is 0); p_stmt not null.
// Prepares query (as db_wrap_sqlite3_prepare_v2), binds the values as ?1..?n and steps once.
// Returns: the step's result (SQLITE_ROW, SQLITE_DONE or a failure) with *p_stmt for the caller
// to finalise; or the failing prepare or bind code with *p_stmt null.
int db_int_stmt_query(sqlite3 *con, const char *query, int params_c, const s64 *params_a, sqlite3_stmt **p_stmt);

// Single-value reads. Each returns DBRC_OK for exactly one row, DBRC_NOT_ENOUGH_DATA (1) for
// none (value 0), DBRC_TOO_MUCH_DATA (2) for more than one (the first row's value), else the
// mapped failure (value 0). The first column is read; NULL reads as 0.
dbRtnCode db_read_u32_on_con(sqlite3 *con, const char *query, u32 *numBuf);
dbRtnCode db_read_u32(const char *db_path, const char *query, u32 *num);
// The first cell parsed as a decimal 64-bit integer, or as a float; text that is not a
// number reads as 0.
dbRtnCode db_read_u64(const char *dbPath, const char *query, u64 *numBuf);
dbRtnCode db_read_float(const char *dbPath, const char *query, float *numBuf);

// Copies the first row's first column (NULL as "") into strBuf of buff_len bytes.
// Returns: DBRC_OK; DBRC_TOO_MUCH_DATA when the text and its zero do not fit (strBuf left
// empty) or more rows follow (text copied); DBRC_NOT_ENOUGH_DATA for no row (strBuf empty);
// else the mapped failure (strBuf empty).
dbRtnCode db_read_string(const char *db_path, const char *query, char *strBuf, std::size_t buff_len);

// Reads on open_con when it is not null, else on a connection of its own to db_path.
// Returns: a new heap copy (free it) of the first row's first column (NULL as ""); null for no
// row or a failed query; a new empty string when the connection cannot be opened.
char *db_read_and_alloc_string(const char *db_path, const char *query, sqlite3 *open_con);
