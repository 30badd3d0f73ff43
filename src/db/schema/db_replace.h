// Replacing a database by a new one built beside it, so that a cut at any moment (power, kill)
// or a full medium never costs what the old one holds. The new database is built under
// "<path>.new", closed, synced and renamed "<path>.next-<tag>" once whole (<tag> the name the old
// one is kept under, "old" or "corrupt"; "<path>.next" for a database with no predecessor); only
// then does the old one move aside to "<path>.<tag>-N" (db_move_aside) and the new one take its
// name. Until the whole one exists the old file is untouched and is the one in use; once the old
// one has moved, the whole one is there and the next start puts it in place.
#pragma once

#include "db/connect/db_connection_internal.h"

#include <functional>
#include <initializer_list>
#include <string>

// What fills the new database on its connection. Returns: 0, or the failure that drops it.
using DbBuild = std::function<dbRtnCode(sqlite3 *con)>;

// Builds the replacement of the database at path: "<path>.new" made anew (a connection of kind),
// filled by build, closed, checked to hold nothing in a side file, synced and renamed to its
// whole name (tag null: no predecessor). Returns: 0; else the failure, with "<path>.new" deleted
// and path untouched.
dbRtnCode db_replace_build(const std::string &path, db_detail::ConnKind kind, const char *tag, const DbBuild &build);

// Puts the whole replacement built with tag in place of path. A database at path first moves
// aside with its side files to "<path>.<tag>-N"; without a tag a database found at path is no
// predecessor, and stays. Returns: 0 with *aside where the old one went ("" when there was none);
// else the failure, with what stands left for db_replace_recover.
dbRtnCode db_replace_place(const std::string &path, const char *tag, std::string *aside);

// Finishes or undoes, before path is opened, a replacement that was cut short (tags: those it may
// have been built with): an unfinished "<path>.new" is deleted; a whole replacement takes path's
// place when path is gone (its old one has moved aside already, and side files it left at path
// follow it aside), and is deleted when path is still there (the old one is still the source: the
// replacement is made again). A line says what was done. A whole one that is no regular file is
// left where it is.
// Returns: the tag of the replacement put in place ("" for none, or one without a predecessor).
std::string db_replace_recover(const std::string &path, std::initializer_list<const char *> tags);
