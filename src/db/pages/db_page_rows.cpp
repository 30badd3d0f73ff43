#include "db/pages/db_page_rows.h"

#include <algorithm>

namespace db_pages {

bool readPayload(const PageImage &image, Bytes page, const LeafCell &cell, std::vector<unsigned char> *out) {
    const Bytes local = page.subspan(cell.localAt, cell.localSize);
    out->assign(local.begin(), local.end());
    u64 left = cell.payload - cell.localSize;
    if (left == 0) return true;
    const u32 perPage = image.usableSize() - 4;
    // The chain's length follows from the record's: a chain that goes on, or loops, is broken.
    const u64 needed = (left + perPage - 1) / perPage;
    if (needed > image.pageCount()) return false;
    out->reserve(static_cast<std::size_t>(cell.payload));
    std::vector<u32> seen;
    std::vector<unsigned char> buffer;
    u32 next = cell.overflow;
    for (u64 k = 0; k < needed; ++k) {
        if (next < 2 || next > image.pageCount() || image.outsideTrees(next)) return false;
        seen.push_back(next);
        const Bytes over = image.read(next, &buffer);
        if (over.size() < 4) return false;
        const std::size_t take = static_cast<std::size_t>(std::min<u64>(left, perPage));
        out->insert(out->end(), over.begin() + 4, over.begin() + 4 + static_cast<std::ptrdiff_t>(take));
        left -= take;
        next = readU32(over, 0);
    }
    if (next != 0) return false;
    std::sort(seen.begin(), seen.end());
    return std::adjacent_find(seen.begin(), seen.end()) == seen.end();
}

RowsRead readRows(const PageImage &image, const TablePages &pages, const TableShape &shape, u64 max_payload,
                  const std::function<bool(s64)> &skip, const std::function<bool(const PageRow &)> &take) {
    RowsRead read;
    if (shape.columns.empty()) return read;
    std::vector<unsigned char> buffer, record;
    std::vector<u64> types;
    PageRow row;
    for (const MappedLeaf &leaf : pages.leaves) {
        const Bytes page = image.read(leaf.page, &buffer);
        const PageHeader h = readPageHeader(page, leaf.page);
        if (h.kind != PageKind::tableLeaf) continue;
        for (u16 i = 0; i < h.cells; ++i) {
            LeafCell cell;
            if (!readLeafCell(page, h, i, image.pageCount(), max_payload, &cell)) {
                ++read.dropped;
                continue;
            }
            if (skip(cell.rowid)) continue;
            const bool whole =
                readPayload(image, page, cell, &record) &&
                readRecord(Bytes(record.data(), record.size()), shape.columns.size(), &row.values);
            if (!whole) {
                ++read.dropped;
                continue;
            }
            if (leaf.byShape) {
                types.clear();
                readRecordTypes(Bytes(record.data(), record.size()), record.size(), shape.columns.size(),
                                &types);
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
        }
    }
    return read;
}

} // namespace db_pages
