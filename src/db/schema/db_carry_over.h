// What a rebuilt database keeps of the one it replaces: where no upgrade step ships for an old
// (or a newer) file, the rows of the columns both versions have are copied into the new file
// before the old one stays aside.
#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

struct DbCarried {
    std::string table;
    long long rows = 0;
};

// Copies into every table of the database open on con (its own schema, the program's) the rows
// of the same table in the file at old_path, column by column for the columns both have; a row
// whose key the new table already holds (a default setting) is replaced by the old one. Virtual
// tables and their shadow tables are left out (their triggers fill them), and so are the tables
// named in skip. A table whose copy fails keeps what it had, with a line saying why.
// Returns: the tables that received rows, with their counts.
std::vector<DbCarried> db_carry_over(sqlite3 *con, const std::string &old_path,
                                     const std::vector<std::string> &skip);

// Returns: the line that says what was carried over from old_path ("" when nothing was).
std::string db_carried_line(const std::vector<DbCarried> &carried);
