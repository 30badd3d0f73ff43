#include "db/pages/db_page_rows.h"

#include <algorithm>
#include <limits>

namespace db_pages {

bool readPayload(const PageImage &image, const PageMap &map, Bytes page, const LeafCell &cell,
                 std::vector<unsigned char> *out) {
    const Bytes local = page.subspan(cell.localAt, cell.localSize);
    out->assign(local.begin(), local.end());
    u64 left = cell.payload - cell.localSize;
    if (left == 0) return true;
    const u32 perPage = image.usableSize() - 4;
    // The chain's length follows from the record's: a chain that goes on, or loops, is broken.
    const u64 needed = (left + perPage - 1) / perPage;
    if (needed > image.pageCount()) return false;
    out->reserve(static_cast<std::size_t>(cell.payload));
    std::vector<unsigned char> buffer;
    u32 next = cell.overflow;
    for (u64 k = 0; k < needed; ++k) {
        // A page two chains take (one pointed into the other, or into itself) is neither's.
        if (next < 2 || next > image.pageCount() || image.outsideTrees(next) || !map.chainPage(next))
            return false;
        const Bytes over = image.read(next, &buffer);
        if (over.size() < 4) return false;
        const std::size_t take = static_cast<std::size_t>(std::min<u64>(left, perPage));
        out->insert(out->end(), over.begin() + 4, over.begin() + 4 + static_cast<std::ptrdiff_t>(take));
        left -= take;
        next = readU32(over, 0);
    }
    return next == 0;
}

namespace {

// The cells of a leaf of the table, read, with those out of order within the bounds its parent
// gives it marked. Returns: the pointers that name no cell that reads.
u32 leafCells(const PageImage &image, const MappedLeaf &leaf, Bytes page, const PageHeader &h,
              u64 max_payload, std::vector<PageCell> *cells) {
    const u32 failed = readPageCells(page, h, image.pageCount(), max_payload, cells);
    markOrder(cells, leaf.bounds);
    return failed;
}

// The ids of the cells in order of a leaf of the table, rising.
void idsInOrder(const PageImage &image, const MappedLeaf &leaf, std::vector<unsigned char> *buffer,
                std::vector<PageCell> *cells, std::vector<s64> *ids) {
    ids->clear();
    const Bytes page = image.read(leaf.page, buffer);
    const PageHeader h = readPageHeader(page, leaf.page);
    if (h.kind != PageKind::tableLeaf) return;
    leafCells(image, leaf, page, h, std::numeric_limits<u64>::max(), cells);
    for (const PageCell &c : *cells)
        if (!c.overlaps && !c.outOfOrder) ids->push_back(c.cell.rowid);
}

// The row ids, sorted, that two or more cells of the table's leaves give in order: a damaged id
// (or a leaf taken twice) names a row another cell is, and no cell can be told to be that row.
// The ids of a leaf rise, so only leaves whose spans of ids overlap can share one: those alone are
// held against each other, and a table without damage costs a span per leaf.
std::vector<s64> repeatedIds(const PageImage &image, const PageMap &map, std::size_t shape_index) {
    struct Span {
        s64 low, high;
        std::size_t leaf;
    };
    const std::vector<MappedLeaf> &leaves = map.of(shape_index).leaves;
    std::vector<unsigned char> buffer;
    std::vector<PageCell> cells;
    std::vector<s64> ids;
    std::vector<Span> spans;
    for (std::size_t k = 0; k < leaves.size(); ++k) {
        idsInOrder(image, leaves[k], &buffer, &cells, &ids);
        if (!ids.empty()) spans.push_back({ids.front(), ids.back(), k});
    }
    std::sort(spans.begin(), spans.end(), [](const Span &a, const Span &b) { return a.low < b.low; });
    std::vector<s64> repeated, together;
    for (std::size_t first = 0, end; first < spans.size(); first = end) {
        s64 reach = spans[first].high;
        for (end = first + 1; end < spans.size() && spans[end].low <= reach; ++end)
            reach = std::max(reach, spans[end].high);
        if (end - first < 2) continue;
        together.clear();
        for (std::size_t k = first; k < end; ++k) {
            idsInOrder(image, leaves[spans[k].leaf], &buffer, &cells, &ids);
            together.insert(together.end(), ids.begin(), ids.end());
        }
        std::sort(together.begin(), together.end());
        for (std::size_t k = 1; k < together.size(); ++k)
            if (together[k] == together[k - 1] && (repeated.empty() || repeated.back() != together[k]))
                repeated.push_back(together[k]);
    }
    return repeated;
}

bool repeats(const std::vector<s64> &repeated, s64 id) {
    return std::binary_search(repeated.begin(), repeated.end(), id);
}

} // namespace

RowsRead readRows(const PageImage &image, const PageMap &map, std::size_t shape_index,
                  const TableShape &shape, u64 max_payload, const std::function<bool(s64)> &skip,
                  const std::function<bool(const PageRow &)> &take) {
    RowsRead read;
    if (shape.columns.empty()) return read;
    std::vector<unsigned char> buffer, record;
    std::vector<u64> types;
    std::vector<PageCell> cells;
    PageRow row;
    const std::vector<s64> repeated = repeatedIds(image, map, shape_index);
    for (const MappedLeaf &leaf : map.of(shape_index).leaves) {
        const Bytes page = image.read(leaf.page, &buffer);
        const PageHeader h = readPageHeader(page, leaf.page);
        if (h.kind != PageKind::tableLeaf) continue;
        read.dropped += leafCells(image, leaf, page, h, max_payload, &cells);
        for (const PageCell &c : cells) {
            const LeafCell &cell = c.cell;
            // A cell whose id is out of order, or another's, is never taken for the row it names.
            if (c.overlaps || c.outOfOrder || repeats(repeated, cell.rowid)) {
                ++read.dropped;
                continue;
            }
            if (skip(cell.rowid)) continue;
            row.cut = !readPayload(image, map, page, cell, &record);
            // Nothing of a chain that is not the cell's own is taken: the bytes on its leaf alone.
            if (row.cut) record.resize(cell.localSize);
            const Bytes bytes(record.data(), record.size());
            // Without its chain, a record gives what lies whole on its leaf: its header must.
            const bool parsed = row.cut
                                    ? readRecordPrefix(bytes, cell.payload, shape.columns.size(), &row.values)
                                    : readRecord(bytes, shape.columns.size(), &row.values);
            // A record cut down to its row id alone says nothing of the row.
            const bool something =
                !row.cut || std::any_of(row.values.begin(), row.values.end(), [&](const Value &v) {
                    return !shape.columns[static_cast<std::size_t>(&v - row.values.data())].rowidAlias;
                });
            if (!parsed || !something) {
                ++read.dropped;
                continue;
            }
            if (leaf.byShape) {
                readRecordTypes(bytes, cell.payload, shape.columns.size(), &types);
                if (!fitOf(shape, types).fits) {
                    ++read.dropped;
                    continue;
                }
            }
            row.rowid = cell.rowid;
            if (!take(row)) {
                read.stopped = true;
                return read;
            }
            ++read.rows;
            read.cut += row.cut;
        }
    }
    return read;
}

void damagedRows(const PageImage &image, const PageMap &map, std::size_t shape_index,
                 const std::function<void(s64)> &found) {
    std::vector<unsigned char> buffer, record;
    std::vector<PageCell> cells;
    for (const s64 id : repeatedIds(image, map, shape_index)) found(id);
    for (const MappedLeaf &leaf : map.of(shape_index).leaves) {
        const Bytes page = image.read(leaf.page, &buffer);
        const PageHeader h = readPageHeader(page, leaf.page);
        if (h.kind != PageKind::tableLeaf) continue;
        leafCells(image, leaf, page, h, std::numeric_limits<u64>::max(), &cells);
        for (const PageCell &c : cells)
            if (c.overlaps || c.outOfOrder || !readPayload(image, map, page, c.cell, &record))
                found(c.cell.rowid);
    }
}

} // namespace db_pages
