// What a new database keeps of the one it replaces: where no upgrade step ships for an old (or a
// newer) file, or the old one is damaged, the rows of the columns both hold are copied into the
// new file while it is built aside, before the old one is kept aside (db_replace.h).
#pragma once

#include "db/connect/db_rtn.h"

#include <sqlite3.h>

#include <string>
#include <vector>

struct DbCarried {
    std::string table;
    long long rows = 0;
    bool partial = false; // rows of it could not be read (damage), the rest was copied
};

struct DbCarry {
    // 0, or why the new database could not take the rows (full, I/O, busy): the caller drops it
    // and keeps the old one.
    dbRtnCode result = DBRC_OK;
    std::vector<DbCarried> tables; // those that received rows or lost some, in the new schema's order
    bool unread = false;           // pages of the old file held rows that no table could take
    bool partial() const;
};

// Copies into every table of the database open on con (its own schema, the program's) the rows
// of the same table in the file at old_path, column by column for the columns both have, reading
// each table itself row by row in the order of its row ids and never through its indexes; a row
// whose key the new table already holds (a default setting) is replaced by the old one. Virtual
// tables and their shadow tables are left out (their triggers fill them), and so are the tables
// named in skip. A damaged page costs the rows it holds: what SQLite cannot reach beyond it
// (beneath a damaged interior page or root), and every table of a file whose schema is damaged,
// is read from the file's pages (db_carry_pages.h); a row whose overflow chain the pages show not
// its own comes from them without the columns it holds there, never with another row's values.
// The whole carry stops at one bound of work, set by the old file's size (CarryBound), keeping
// what it read. A row
// the new table refuses is left out, with a line. All of it is one transaction on con.
// Needs: con not in a transaction.
DbCarry db_carry_over(sqlite3 *con, const std::string &old_path, const std::vector<std::string> &skip);

// Returns: the tables of the database open on con (but those in skip) that hold rows, with their
// counts: what a database made anew holds of its predecessor, for the start that put it in place
// after a cut.
std::vector<DbCarried> db_rows_held(sqlite3 *con, const std::vector<std::string> &skip);

// Returns: the line that says what was carried over ("" when nothing was): "Config 35, RBox 6",
// a table read in part with " (part)".
std::string db_carried_line(const std::vector<DbCarried> &carried);
