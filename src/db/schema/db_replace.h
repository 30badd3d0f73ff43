// Replacing a database by a new one built beside it, so that a cut at any moment (power, kill)
// or a full medium never costs what the old one holds. The new database is built under
// "<path>.new", closed, synced and renamed "<path>.next" once whole; only then does the old one
// move aside to "<path>.<tag>-N" (db_move_aside) and the new one take its name. Until
// "<path>.next" exists the old file is untouched and is the one in use; once the old one has
// moved, "<path>.next" is whole and the next start puts it in place.
#pragma once

#include "db/connect/db_connection_internal.h"

#include <functional>
#include <string>

// What fills the new database on its connection. Returns: 0, or the failure that drops it.
using DbBuild = std::function<dbRtnCode(sqlite3 *con)>;

// Builds the replacement of the database at path: "<path>.new" made anew (a connection of kind),
// filled by build, closed, checked to hold nothing in a side file, synced and renamed to
// "<path>.next". Returns: 0; else the failure, with "<path>.new" deleted and path untouched.
dbRtnCode db_replace_build(const std::string &path, db_detail::ConnKind kind, const DbBuild &build);

// Puts "<path>.next" in place of path. A database at path first moves aside with its side files
// to "<path>.<tag>-N" (tag null: nothing is expected there, and a file found is not replaced).
// Returns: 0 with *aside where the old one went ("" when there was none); else the failure, with
// what stands left for db_replace_recover.
dbRtnCode db_replace_place(const std::string &path, const char *tag, std::string *aside);

// Finishes or undoes, before path is opened, a replacement that was cut short: an unfinished
// "<path>.new" is deleted; a whole "<path>.next" takes path's place when path is gone (its old one
// has moved aside already, and side files it left at path follow it aside), and is deleted when
// path is still there (the old one is still the source: the replacement is made again). A line
// says what was done. A "<path>.next" that is no regular file is left where it is.
void db_replace_recover(const std::string &path);
