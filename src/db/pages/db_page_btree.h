// The pieces of an SQLite file's b-tree pages as the file format lays them out: page headers,
// the cells of table pages, records and their values. Every offset, count and varint is checked
// against the page it lies in; what fails a check is reported as absent, never read.
#pragma once

#include "orvsys/orvint.h"

#include <cstddef>
#include <span>
#include <vector>

namespace db_pages {

using Bytes = std::span<const unsigned char>;

// Reads the varint at `at`. Returns: its length (1 to 9), 0 when it runs past the end.
std::size_t readVarint(Bytes bytes, std::size_t at, s64 *value);

// Returns: the big-endian number at `at` (the caller has checked that it lies inside).
u32 readU32(Bytes bytes, std::size_t at);
u16 readU16(Bytes bytes, std::size_t at);

enum class PageKind : u8 { none, tableLeaf, tableInterior, indexLeaf, indexInterior };

struct PageHeader {
    PageKind kind = PageKind::none;
    u16 cells = 0;
    u32 rightChild = 0;        // interior pages
    std::size_t pointers = 0;  // where the cell pointers begin
    std::size_t contentAt = 0; // where the cells may begin: past the pointers
};

// The b-tree header of a page (at 100 on page 1). `page` is the page's usable part.
// Returns: kind none when the page is no b-tree page or its header does not fit.
PageHeader readPageHeader(Bytes page, u32 page_no);

// Returns: the offset of cell i, or 0 when its pointer points outside the cell area.
std::size_t cellOffset(Bytes page, const PageHeader &header, u16 i);

// A child of an interior table page: the rows of child have ids up to key (the right child:
// above the last key).
struct ChildLink {
    u32 child;
    s64 key;
};

// The cells of an interior table page, in order. Returns: false when any cell fails a check (its
// pointer, a child outside 2..page_count, keys that do not rise), or the right child does.
bool readInteriorCells(Bytes page, const PageHeader &header, u32 page_count, std::vector<ChildLink> *links);

// A cell of a table leaf (or the payload of an index page's cell, whose row id is 0).
struct LeafCell {
    s64 rowid = 0;
    u64 payload = 0;         // the record's whole size
    std::size_t localAt = 0; // its first bytes, on the page
    std::size_t localSize = 0;
    u32 overflow = 0; // the first overflow page, 0 when the record lies on the page
};

// Reads cell i of a table leaf. Returns: false when it fails a check (pointer, varints, its bytes
// or overflow number outside the page, an overflow page outside 2..page_count, a payload over
// max_payload).
bool readLeafCell(Bytes page, const PageHeader &header, u16 i, u32 page_count, u64 max_payload,
                  LeafCell *cell);

// Reads the payload of cell i of any page whose cells hold one (a table leaf, an index leaf or
// interior page), with the same checks as readLeafCell.
bool readPayloadCell(Bytes page, const PageHeader &header, u16 i, u32 page_count, u64 max_payload,
                     LeafCell *cell);

// How much of a payload of that size a cell holds on its page, for a usable page size: a table
// leaf's cell (index false) or an index page's.
std::size_t localPayload(u64 payload, u32 usable, bool index = false);

// A cell of a page whose cells hold payloads, with where its bytes lie on the page.
struct PageCell {
    LeafCell cell;
    u16 index = 0;           // its place in the page's pointers
    bool overlaps = false;   // its bytes are partly another cell's: either may hold the other's bytes
    bool outOfOrder = false; // a table leaf's cell whose row id does not rise with its neighbours'
                             // (markOrder): its id, or its place, is damaged
};

// The cells of a table leaf or an index page that pass readPayloadCell, in the order of their
// pointers; a cell two pointers name is listed once. A table leaf's cells are marked by markOrder,
// without bounds. Returns: how many pointers name no cell that reads.
u32 readPageCells(Bytes page, const PageHeader &header, u32 page_count, u64 max_payload,
                  std::vector<PageCell> *cells);

// The row ids a leaf's parent gives it: above low (when known) and up to high (when known).
struct KeyBounds {
    bool lowKnown = false, highKnown = false;
    s64 low = 0, high = 0;
};

// Marks out of order each cell of a table leaf (cells, in the order of their pointers) that is not
// in every longest run of the cells whose row ids rise, the bounds counted as a first and a last
// cell: a cell whose id was damaged leaves the run (and so does the cell whose id it took, where
// the run may hold either), while one damaged bound cannot outweigh the cells. Cells whose bytes
// overlap another's take no part. Work: n log n in the cells.
void markOrder(std::vector<PageCell> *cells, const KeyBounds &bounds);

enum class ValueKind : u8 { null, integer, real, text, blob };

struct Value {
    ValueKind kind = ValueKind::null;
    s64 integer = 0;
    double real = 0;
    Bytes bytes; // text or blob, inside the record
};

// The serial types of a record's header, read from its first bytes (`prefix`, at most the whole
// record of `size` bytes). Returns: false when the header is malformed, runs past prefix, names a
// reserved type, holds more than max_fields types, or its values do not fill the record exactly.
bool readRecordTypes(Bytes prefix, u64 size, std::size_t max_fields, std::vector<u64> *types);

// A whole record's values. Returns: false as readRecordTypes.
bool readRecord(Bytes record, std::size_t max_fields, std::vector<Value> *values);

// The values of a record of size bytes that lie whole in its first bytes (prefix), up to the first
// that does not: what a record whose overflow chain cannot be read still holds on its page.
// Returns: false as readRecordTypes (the header itself must lie in prefix).
bool readRecordPrefix(Bytes prefix, u64 size, std::size_t max_fields, std::vector<Value> *values);

// Returns: the kind of value a serial type holds.
ValueKind kindOfType(u64 serial_type);

} // namespace db_pages
