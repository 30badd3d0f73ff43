// Where the rows of a local.db that cannot be used are read from when a new one is made in its
// place. The carry (db_carry_over.h) reads the program's tables by their names from a database
// file it opens itself, never through a link. A local.db whose schema text is damaged (a table's
// or a column's name, a keyword) gives its rows under the program's names only from a copy whose
// schema is mended; a link is never opened as a database, but the regular file it names may be
// read into such a copy: the card is the unit's own, and that file is what its owner expects the
// library to hold. The copy lies beside local.db as "<path>.carry" while the new database is
// built, and nothing but the carry reads it.
#pragma once

#include <string>

class DbCarrySource {
  public:
    // Looks at what stands at path (not following it): a regular file whose tables the carry can
    // read as they are is read itself; one it cannot, and the regular file a link names (opened
    // without waiting, whatever it is), are read from a copy made now; anything else gives
    // nothing. A copy that cannot be made leaves the file itself (a link: nothing).
    explicit DbCarrySource(const std::string &path);
    // Deletes the copy.
    ~DbCarrySource();
    DbCarrySource(const DbCarrySource &) = delete;
    DbCarrySource &operator=(const DbCarrySource &) = delete;

    // Returns: the database file the carry reads; empty when there is nothing to read.
    const std::string &file() const { return file_; }

  private:
    std::string copy_;
    std::string file_;
};

// Deletes a copy a start that was cut short left beside the local.db at path.
void db_carry_source_clear(const std::string &path);
