// The library's return codes: negative for errors, 0 for success, positive for results that
// are neither (a read that found too little or too much, an aborted statement).
#pragma once

enum dbRtnCode {
    DBRC_DB_ERROR = -9,      // any SQLite failure without a closer match (SQLITE_BUSY included)
    DBRC_MEM_ERROR = -8,     // out of memory, or an I/O error
    DBRC_INTERRUPTED = -7,
    DBRC_CONNECT_ERROR = -6, // permission, locked table, authorisation
    DBRC_BAD_QUERY = -5,     // schema changed, text or blob too big, type mismatch
    DBRC_FILE_IO_ERROR = -4, // read-only or corrupt database; a script that cannot be read
    DBRC_DB_FULL = -2,
    DBRC_DB_NOT_FOUND = -1,  // SQL error, or a database that cannot be opened
    DBRC_OK = 0,
    DBRC_NOT_ENOUGH_DATA = 1, // no row where one was expected
    DBRC_TOO_MUCH_DATA = 2,   // more than one row, or a text that does not fit
    DBRC_IOERR = 10           // SQLITE_ABORT (and SQLITE_PROTOCOL): the statement was abandoned
};
