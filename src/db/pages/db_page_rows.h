// The rows of a table read from its leaves, record by record: a cell whose pointer, varints or
// record fails a check, or whose bytes are partly another cell's, is dropped alone, and so is a
// record that leaves told by their shape hold but that does not have the table's shape. A cell
// whose row id is out of order on its leaf (within the ids the interior pages give the leaf,
// markOrder), and every cell of an id that two cells in order give, is dropped: a damaged id
// never stands for the row it names, in place of that row's own cell. A record
// whose overflow chain cannot be read as its own (it breaks, ends early or goes on, loops, or
// takes a page another chain or a tree takes) is handed on with the values that lie whole on its
// leaf, never with a byte of the chain.
#pragma once

#include "db/pages/db_page_map.h"

#include <functional>
#include <vector>

namespace db_pages {

struct PageRow {
    s64 rowid = 0;
    std::vector<Value> values; // as the record holds them (the row id's column: NULL); fewer
                               // than the record's when its chain could not be read
    bool cut = false;          // its chain could not be read: the values on its leaf alone
};

struct RowsRead {
    u64 rows = 0;    // handed on
    u64 cut = 0;     // of those, with the values on their leaves alone
    u64 dropped = 0; // cells that failed a check
    bool stopped = false;
};

// Assembles a cell's record: its bytes on the page and its overflow chain, each page of the chain
// one that map gives to this chain alone and that is no b-tree page, the last one ending it.
// Returns: false when the chain cannot be read as the cell's own.
bool readPayload(const PageImage &image, const PageMap &map, Bytes page, const LeafCell &cell,
                 std::vector<unsigned char> *out);

// Hands every row of the table the map holds as shape_index (its shape: shape) to take (false
// from take stops the read), in the leaves' order, but those whose row id skip names. Records
// longer than max_payload are dropped.
RowsRead readRows(const PageImage &image, const PageMap &map, std::size_t shape_index,
                  const TableShape &shape, u64 max_payload, const std::function<bool(s64)> &skip,
                  const std::function<bool(const PageRow &)> &take);

// Calls found with the row id of every cell of the leaves of the table the map holds as
// shape_index whose record cannot be read whole as its own (its chain, as readPayload; its bytes
// partly another cell's), or whose id is out of order or repeated as readRows tells them: SQLite,
// which reads chains without asking whose they are and takes a cell's id as it stands, would give
// that row another row's bytes. An id may be found more than once.
void damagedRows(const PageImage &image, const PageMap &map, std::size_t shape_index,
                 const std::function<void(s64)> &found);

} // namespace db_pages
