/*
 * Decodes SQLite b-tree pages. readPageHeader gives a page's kind, cell count and pointer array,
 * and cellOffset turns each pointer into a checked offset that readInteriorCells or
 * readPayloadCell read cells from. localPayload splits a payload into its on-page part and an
 * overflow page number. readPageCells gathers a page's payload cells, drops repeated pointers,
 * flags overlapping bytes and, on table leaves, runs markOrder to flag row ids that break the
 * rising order. readRecordTypes and the record readers turn a record's bytes into typed values; a
 * failed check yields 0, false or an empty header.
 */
#include "db/pages/db_page_btree.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

namespace db_pages {
namespace {

constexpr unsigned char kTableLeaf = 0x0D;
constexpr unsigned char kTableInterior = 0x05;
constexpr unsigned char kIndexLeaf = 0x0A;
constexpr unsigned char kIndexInterior = 0x02;
// Page 1 begins with the file's header.
constexpr std::size_t kFileHeader = 100;

// Bytes a value of this serial type takes in the record's body.
u64 sizeOfType(u64 type) {
    // Serial types 10 and 11 are reserved; readRecordTypes rejects them before this table is used
    // for them.
    static constexpr u8 kFixed[] = {0, 1, 2, 3, 4, 6, 8, 8, 0, 0};
    if (type < 10) return kFixed[type];
    // Text (odd) and blob (even) types from 12 up hold their length in the type: 18 gives
    // (18-12-0)/2 = 3 bytes, and 19 gives (19-12-1)/2 = 3.
    return (type - 12 - (type & 1)) / 2;
}

} // namespace

// Big-endian, seven bits from each byte while the high bit is set. A ninth byte, if reached, adds
// all eight of its bits. For example, 0x81 0x00 gives (1<<7)|0 = 128 with length 2.
std::size_t readVarint(Bytes bytes, std::size_t at, s64 *value) {
    u64 v = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        // The check is written as a difference, not at + i >= size, so that it cannot overflow; it
        // stops at the span's end.
        if (at >= bytes.size() || i >= bytes.size() - at) return 0;
        const unsigned char b = bytes[at + i];
        v = (v << 7) | (b & 0x7F);
        if ((b & 0x80) == 0) {
            *value = static_cast<s64>(v);
            return i + 1;
        }
    }
    // Eight bytes with the high bit set mean a ninth byte must follow.
    if (bytes.size() - at < 9) return 0;
    v = (v << 8) | bytes[at + 8];
    *value = static_cast<s64>(v);
    return 9;
}

u32 readU32(Bytes bytes, std::size_t at) {
    return (u32{bytes[at]} << 24) | (u32{bytes[at + 1]} << 16) | (u32{bytes[at + 2]} << 8) |
           u32{bytes[at + 3]};
}

u16 readU16(Bytes bytes, std::size_t at) {
    return static_cast<u16>((bytes[at] << 8) | bytes[at + 1]);
}

PageHeader readPageHeader(Bytes page, u32 page_no) {
    PageHeader h;
    // The b-tree header on page 1 follows the file header.
    const std::size_t start = page_no == 1 ? kFileHeader : 0;
    if (page.size() < start + 12) return h;
    PageKind kind = PageKind::none;
    switch (page[start]) {
    case kTableLeaf:
        kind = PageKind::tableLeaf;
        break;
    case kTableInterior:
        kind = PageKind::tableInterior;
        break;
    case kIndexLeaf:
        kind = PageKind::indexLeaf;
        break;
    case kIndexInterior:
        kind = PageKind::indexInterior;
        break;
    default:
        return h;
    }
    const bool interior = kind == PageKind::tableInterior || kind == PageKind::indexInterior;
    h.cells = readU16(page, start + 3);
    // Interior headers are 12 bytes because they end with the right child's page number; leaf
    // headers are 8. For example, a leaf with 5 cells at page offset 0 has pointers at 8 and
    // contentAt at 18.
    h.pointers = start + (interior ? 12 : 8);
    h.contentAt = h.pointers + 2 * std::size_t{h.cells};
    // The pointer array must fit the page, or no cell can be located.
    if (h.contentAt > page.size()) return {};
    if (interior) h.rightChild = readU32(page, start + 8);
    h.kind = kind;
    return h;
}

std::size_t cellOffset(Bytes page, const PageHeader &header, u16 i) {
    if (i >= header.cells) return 0;
    const std::size_t at = readU16(page, header.pointers + 2 * std::size_t{i});
    // Offset 0 can stand for failure because a real cell lies past the header and the pointers, so
    // never at 0.
    return at >= header.contentAt && at < page.size() ? at : 0;
}

bool readInteriorCells(Bytes page, const PageHeader &header, u32 page_count, std::vector<ChildLink> *links) {
    links->clear();
    if (header.kind != PageKind::tableInterior) return false;
    // Page 1 is never a child, so child numbers must fall in 2..page_count.
    const auto inFile = [&](u32 p) { return p >= 2 && p <= page_count; };
    if (!inFile(header.rightChild)) return false;
    for (u16 i = 0; i < header.cells; ++i) {
        const std::size_t at = cellOffset(page, header, i);
        if (at == 0 || page.size() - at < 5) return false;
        ChildLink link{readU32(page, at), 0};
        if (!inFile(link.child) || readVarint(page, at + 4, &link.key) == 0) return false;
        // Keys must rise strictly in pointer order; an equal or smaller key fails the page.
        if (!links->empty() && link.key <= links->back().key) return false;
        links->push_back(link);
    }
    // A page named twice would be read twice: the tree is not whole.
    std::vector<u32> children;
    children.reserve(links->size() + 1);
    for (const ChildLink &l : *links) children.push_back(l.child);
    children.push_back(header.rightChild);
    std::sort(children.begin(), children.end());
    // After sorting, any child named twice, including the right child, sits next to its twin.
    return std::adjacent_find(children.begin(), children.end()) == children.end();
}

std::size_t localPayload(u64 payload, u32 usable, bool index) {
    // This is the most a cell may keep on its page. For a table leaf with usable 4096 it is 4061
    // bytes.
    const u64 most = index ? (u64{usable} - 12) * 64 / 255 - 23 : u64{usable} - 35;
    if (payload <= most) return static_cast<std::size_t>(payload);
    const u64 least = (u64{usable} - 12) * 32 / 255 - 23;
    // An oversized payload keeps least plus its excess modulo (usable - 4) on the page. For usable
    // 4096 and payload 5000: least = 4084*32/255-23 = 489, so k = 489 + 4511 % 4092 = 908.
    const u64 k = least + (payload - least) % (usable - 4);
    return static_cast<std::size_t>(k <= most ? k : least);
}

bool readPayloadCell(Bytes page, const PageHeader &header, u16 i, u32 page_count, u64 max_payload,
                     LeafCell *cell) {
    const bool table = header.kind == PageKind::tableLeaf;
    if (!table && header.kind != PageKind::indexLeaf && header.kind != PageKind::indexInterior) return false;
    std::size_t at = cellOffset(page, header, i);
    if (at == 0) return false;
    // An index interior cell begins with its left child.
    if (header.kind == PageKind::indexInterior) {
        if (page.size() - at < 4) return false;
        at += 4;
    }
    s64 payload = 0;
    const std::size_t a = readVarint(page, at, &payload);
    // A nine-byte varint can read as negative, so a negative size is rejected along with any size
    // over max_payload.
    if (a == 0 || payload < 0 || static_cast<u64>(payload) > max_payload) return false;
    std::size_t b = 0;
    cell->rowid = 0;
    if (table && (b = readVarint(page, at + a, &cell->rowid)) == 0) return false;
    cell->payload = static_cast<u64>(payload);
    cell->localAt = at + a + b;
    // `page` is the usable part, so its size is the usable size.
    cell->localSize = localPayload(cell->payload, static_cast<u32>(page.size()), !table);
    if (cell->localAt > page.size() || cell->localSize > page.size() - cell->localAt) return false;
    cell->overflow = 0;
    if (cell->payload == cell->localSize) return true;
    const std::size_t next = cell->localAt + cell->localSize;
    // The four-byte overflow page number must follow the local bytes on the page.
    if (page.size() - next < 4) return false;
    cell->overflow = readU32(page, next);
    return cell->overflow >= 2 && cell->overflow <= page_count;
}

bool readLeafCell(Bytes page, const PageHeader &header, u16 i, u32 page_count, u64 max_payload,
                  LeafCell *cell) {
    return header.kind == PageKind::tableLeaf &&
           readPayloadCell(page, header, i, page_count, max_payload, cell);
}

u32 readPageCells(Bytes page, const PageHeader &header, u32 page_count, u64 max_payload,
                  std::vector<PageCell> *cells) {
    cells->clear();
    u32 failed = 0;
    struct Span {
        std::size_t begin, end;
        std::size_t at; // in *cells
    };
    std::vector<Span> spans;
    for (u16 i = 0; i < header.cells; ++i) {
        PageCell c;
        c.index = i;
        if (!readPayloadCell(page, header, i, page_count, max_payload, &c.cell)) {
            ++failed;
            continue;
        }
        // A cell's span covers its header varints, its local bytes and the overflow number if it
        // has one.
        const std::size_t end = c.cell.localAt + c.cell.localSize + (c.cell.overflow != 0 ? 4 : 0);
        spans.push_back({cellOffset(page, header, i), end, cells->size()});
        cells->push_back(c);
    }
    // Ties on the start offset sort by pointer order, so the first pointer to a place is the one
    // kept.
    std::sort(spans.begin(), spans.end(), [](const Span &a, const Span &b) {
        return a.begin != b.begin ? a.begin < b.begin : a.at < b.at;
    });
    // Cells lie side by side: one that begins inside another holds some of its bytes. Two
    // pointers to the same place name one cell.
    std::vector<u8> twice(cells->size(), 0);
    // reach is the furthest end seen so far, and holder is the cell that reaches it. A cell
    // starting before reach shares bytes with holder. For example, spans [100,150) and [120,140)
    // flag both cells.
    std::size_t reach = 0, holder = 0;
    for (std::size_t k = 0; k < spans.size(); ++k) {
        const Span &s = spans[k];
        // A repeated start offset reads the same bytes, so its end equals the earlier one's and it
        // leaves reach unchanged.
        if (k > 0 && s.begin == spans[k - 1].begin) {
            twice[s.at] = 1;
            continue;
        }
        if (k > 0 && s.begin < reach) {
            (*cells)[s.at].overlaps = true;
            (*cells)[holder].overlaps = true;
        }
        if (k == 0 || s.end > reach) {
            reach = s.end;
            holder = s.at;
        }
    }
    // Removing the repeats keeps pointer order; spans index the cells before this compaction.
    std::size_t kept = 0;
    for (std::size_t k = 0; k < cells->size(); ++k)
        if (twice[k] == 0) (*cells)[kept++] = (*cells)[k];
    cells->resize(kept);
    if (header.kind == PageKind::tableLeaf) markOrder(cells, {});
    return failed;
}

void markOrder(std::vector<PageCell> *cells, const KeyBounds &bounds) {
    constexpr std::size_t kBound = static_cast<std::size_t>(-1);
    std::vector<s64> keys;
    std::vector<std::size_t> at; // the cell each key is, or kBound
    keys.reserve(cells->size() + 2);
    at.reserve(cells->size() + 2);
    if (bounds.lowKnown) {
        keys.push_back(bounds.low);
        at.push_back(kBound);
    }
    for (std::size_t k = 0; k < cells->size(); ++k) {
        PageCell &c = (*cells)[k];
        c.outOfOrder = false;
        // Overlapping cells are not counted in any run and are never marked out of order.
        if (c.overlaps) continue;
        keys.push_back(c.cell.rowid);
        at.push_back(k);
    }
    // The high bound is the last id the leaf may hold: the run rises to one above it.
    if (bounds.highKnown && bounds.high < std::numeric_limits<s64>::max()) {
        keys.push_back(bounds.high + 1);
        at.push_back(kBound);
    }
    const std::size_t n = keys.size();
    // up[i]: the longest rising run that ends at i; down[i]: the longest that begins there.
    std::vector<u32> up(n), down(n);
    std::vector<s64> tails;
    for (std::size_t i = 0; i < n; ++i) {
        // This computes the longest strictly rising run by patience sorting. lower_bound makes
        // equal keys break a run, so a repeated row id cannot stay in order.
        const auto pos = std::lower_bound(tails.begin(), tails.end(), keys[i]);
        up[i] = static_cast<u32>(pos - tails.begin()) + 1;
        if (pos == tails.end())
            tails.push_back(keys[i]);
        else
            *pos = keys[i];
    }
    tails.clear();
    for (std::size_t i = n; i-- > 0;) {
        // Walking backwards with greater<> measures the longest rising run that starts at i.
        const auto pos = std::lower_bound(tails.begin(), tails.end(), keys[i], std::greater<s64>());
        down[i] = static_cast<u32>(pos - tails.begin()) + 1;
        if (pos == tails.end())
            tails.push_back(keys[i]);
        else
            *pos = keys[i];
    }
    u32 longest = 0;
    for (std::size_t i = 0; i < n; ++i) longest = std::max(longest, up[i] + down[i] - 1);
    // A key on a longest run is on every one when no other key can take its place there.
    std::vector<u32> places(std::size_t{longest} + 1, 0);
    for (std::size_t i = 0; i < n; ++i)
        if (up[i] + down[i] - 1 == longest) ++places[up[i]];
    for (std::size_t i = 0; i < n; ++i) {
        if (at[i] == kBound) continue;
        (*cells)[at[i]].outOfOrder = up[i] + down[i] - 1 != longest || places[up[i]] != 1;
    }
}

ValueKind kindOfType(u64 serial_type) {
    if (serial_type == 0) return ValueKind::null;
    if (serial_type == 7) return ValueKind::real;
    if (serial_type < 12) return ValueKind::integer;
    return (serial_type & 1) != 0 ? ValueKind::text : ValueKind::blob;
}

bool readRecordTypes(Bytes prefix, u64 size, std::size_t max_fields, std::vector<u64> *types) {
    types->clear();
    s64 header = 0;
    const std::size_t n = readVarint(prefix, 0, &header);
    // The header's size varint counts itself, so the size can be no less than the varint's length.
    // The header must also fit both the record and the given prefix.
    if (n == 0 || header < static_cast<s64>(n) || static_cast<u64>(header) > size ||
        static_cast<u64>(header) > prefix.size())
        return false;
    const Bytes head = prefix.first(static_cast<std::size_t>(header));
    u64 body = 0;
    for (std::size_t at = n; at < head.size();) {
        s64 type = 0;
        const std::size_t m = readVarint(head, at, &type);
        if (m == 0 || type < 0 || type == 10 || type == 11 || types->size() == max_fields) return false;
        const u64 bytes = sizeOfType(static_cast<u64>(type));
        // The check subtracts rather than adds, so a huge serial type cannot overflow body.
        if (bytes > size - static_cast<u64>(header) - body) return false;
        body += bytes;
        types->push_back(static_cast<u64>(type));
        at += m;
    }
    // The header and the values' sizes must add up to the record's exact size.
    return static_cast<u64>(header) + body == size;
}

namespace {

// Decodes the values of types from the record's body, up to the first that does not lie whole in
// bytes (the record, or its first bytes).
void decodeValues(Bytes bytes, std::size_t header, const std::vector<u64> &types,
                  std::vector<Value> *values) {
    values->clear();
    std::size_t at = header;
    for (const u64 type : types) {
        const std::size_t size = static_cast<std::size_t>(sizeOfType(type));
        // Decoding stops quietly at the first value not whole in `bytes`; readRecordPrefix relies
        // on this.
        if (at > bytes.size() || size > bytes.size() - at) return;
        const Bytes data = bytes.subspan(at, size);
        Value v;
        v.kind = kindOfType(type);
        if (type == 8 || type == 9) {
            // Types 8 and 9 carry the constants 0 and 1, with no bytes.
            v.integer = static_cast<s64>(type - 8);
        } else if (v.kind == ValueKind::integer || v.kind == ValueKind::real) {
            u64 bits = 0;
            for (const unsigned char b : data) bits = (bits << 8) | b;
            if (v.kind == ValueKind::real) {
                std::memcpy(&v.real, &bits, sizeof bits);
                // SQLite reads a stored NaN as NULL.
                if (std::isnan(v.real)) v.kind = ValueKind::null;
            } else {
                // Narrow integers are sign-extended from their top byte. For a 1-byte 0xFF, the
                // bits become 0xFF | ~0<<8, which is -1.
                if (size < 8 && (data[0] & 0x80) != 0) bits |= ~u64{0} << (8 * size);
                v.integer = static_cast<s64>(bits);
            }
        } else if (v.kind != ValueKind::null) {
            v.bytes = data;
        }
        values->push_back(v);
        at += size;
    }
}

std::size_t headerSize(Bytes record) {
    s64 header = 0;
    // This is called only after readRecordTypes has accepted the same varint, so it is valid here.
    readVarint(record, 0, &header);
    return static_cast<std::size_t>(header);
}

} // namespace

bool readRecord(Bytes record, std::size_t max_fields, std::vector<Value> *values) {
    values->clear();
    std::vector<u64> types;
    if (!readRecordTypes(record, record.size(), max_fields, &types)) return false;
    decodeValues(record, headerSize(record), types, values);
    return true;
}

bool readRecordPrefix(Bytes prefix, u64 size, std::size_t max_fields, std::vector<Value> *values) {
    values->clear();
    std::vector<u64> types;
    if (!readRecordTypes(prefix, size, max_fields, &types)) return false;
    // The types are checked against the full size, while values come only from the prefix, so
    // trailing values may be missing.
    decodeValues(prefix, headerSize(prefix), types, values);
    return true;
}

} // namespace db_pages
