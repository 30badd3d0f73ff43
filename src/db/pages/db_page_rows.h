// The rows of a table read from its leaves, record by record: a cell whose pointer, varints,
// record or overflow chain fails a check is dropped alone, and so is a record that leaves told
// by their shape hold but that does not have the table's shape.
#pragma once

#include "db/pages/db_page_map.h"

#include <functional>
#include <vector>

namespace db_pages {

struct PageRow {
    s64 rowid = 0;
    std::vector<Value> values; // as the record holds them (the row id's column: NULL)
};

struct RowsRead {
    u64 rows = 0;    // handed on
    u64 dropped = 0; // cells that failed a check
    bool stopped = false;
};

// Assembles a cell's record: its bytes on the page and its overflow chain, each page of the chain
// inside the file, none twice, the last one ending it. Returns: false when the chain breaks.
bool readPayload(const PageImage &image, Bytes page, const LeafCell &cell, std::vector<unsigned char> *out);

// Hands every row of the table's leaves to take (false from take stops the read), in the
// leaves' order, but those whose row id skip names. Records longer than max_payload are dropped.
RowsRead readRows(const PageImage &image, const TablePages &pages, const TableShape &shape, u64 max_payload,
                  const std::function<bool(s64)> &skip, const std::function<bool(const PageRow &)> &take);

} // namespace db_pages
