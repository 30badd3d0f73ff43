#include "db/pages/db_page_map.h"

#include <algorithm>
#include <limits>

namespace db_pages {
namespace {

constexpr u64 kAnyPayload = std::numeric_limits<u64>::max();

} // namespace

PageMap::PageMap(const PageImage &image, const std::vector<TableShape> &shapes)
    : image_(image), shapes_(shapes) {
    tables_.resize(shapes_.size());
    holes_.resize(shapes_.size());
    scan();
    std::vector<u32> leaves;
    for (std::size_t s = 0; s < shapes_.size(); ++s) {
        if (shapes_[s].root == 0) continue;
        leaves.clear();
        walk(shapes_[s].root, static_cast<s32>(s), &holes_[s], &leaves);
        for (const u32 p : leaves)
            tables_[s].leaves.push_back({p, info_[p].first, info_[p].last, info_[p].empty, false});
        tables_[s].holed = !holes_[s].empty();
    }
    placeOrphans();
    for (TablePages &t : tables_) {
        std::stable_sort(t.leaves.begin(), t.leaves.end(), [](const MappedLeaf &a, const MappedLeaf &b) {
            if (a.empty || b.empty) return a.empty && !b.empty;
            return a.first < b.first;
        });
    }
}

void PageMap::scan() {
    const u32 count = image_.pageCount();
    info_.assign(std::size_t{count} + 1, Info{});
    std::vector<unsigned char> buffer;
    std::vector<ChildLink> cells;
    for (u32 p = 1; p <= count; ++p) {
        if (image_.outsideTrees(p)) continue;
        const Bytes page = image_.read(p, &buffer);
        const PageHeader h = readPageHeader(page, p);
        Info &in = info_[p];
        if (h.kind == PageKind::tableInterior) {
            // An interior page with one cell that fails is a hole: none of its links is trusted.
            if (!readInteriorCells(page, h, count, &cells)) continue;
            in.kind = PageKind::tableInterior;
            in.children = static_cast<u32>(links_.size());
            links_.insert(links_.end(), cells.begin(), cells.end());
            links_.push_back({h.rightChild, 0});
            in.count = static_cast<u32>(cells.size() + 1);
        } else if (h.kind == PageKind::tableLeaf) {
            in.kind = PageKind::tableLeaf;
            for (u16 i = 0; i < h.cells; ++i) {
                LeafCell cell;
                if (!readLeafCell(page, h, i, count, kAnyPayload, &cell)) continue;
                if (!in.empty && cell.rowid <= in.last) continue;
                if (in.empty) in.first = cell.rowid;
                in.last = cell.rowid;
                in.empty = false;
            }
        }
    }
}

void PageMap::walk(u32 root, s32 owner, std::vector<Range> *holes, std::vector<u32> *leaves) {
    struct Step {
        u32 page;
        Range range;
    };
    std::vector<Step> stack{{root, Range{}}};
    while (!stack.empty()) {
        const Step step = stack.back();
        stack.pop_back();
        const u32 p = step.page;
        // Each page is taken once: a tree that names a page twice, or another's, has a hole there.
        if (p < 1 || p >= info_.size() || info_[p].owner != -1 || info_[p].kind == PageKind::none) {
            if (holes != nullptr) holes->push_back(step.range);
            continue;
        }
        Info &in = info_[p];
        in.owner = owner;
        if (in.kind == PageKind::tableLeaf) {
            leaves->push_back(p);
            continue;
        }
        // Children go on the stack last first, so that leaves come out in the order of their keys.
        for (u32 i = in.count; i-- > 0;) {
            Range r = step.range;
            if (i > 0) {
                r.lo = links_[in.children + i - 1].key;
                r.below = false;
            }
            if (i + 1 < in.count) {
                r.hi = links_[in.children + i].key;
                r.above = false;
            }
            stack.push_back({links_[in.children + i].child, r});
        }
    }
}

void PageMap::placeOrphans() {
    std::vector<u8> claimed(info_.size(), 0);
    for (const Info &in : info_) {
        if (in.owner != -1 || in.kind != PageKind::tableInterior) continue;
        for (u32 i = 0; i < in.count; ++i) claimed[links_[in.children + i].child] = 1;
    }
    std::vector<Group> groups;
    for (u32 p = 1; p < info_.size(); ++p) {
        if (info_[p].owner != -1 || info_[p].kind == PageKind::none || claimed[p] != 0) continue;
        Group g;
        walk(p, -2 - static_cast<s32>(groups.size()), nullptr, &g.leaves);
        for (const u32 leaf : g.leaves) {
            const Info &in = info_[leaf];
            if (in.empty) continue;
            g.first = g.rows ? std::min(g.first, in.first) : in.first;
            g.last = g.rows ? std::max(g.last, in.last) : in.last;
            g.rows = true;
        }
        if (g.rows) groups.push_back(std::move(g));
    }
    for (const Group &g : groups) {
        const int s = vote(g);
        if (s < 0) {
            ++unplaced_;
            continue;
        }
        for (const u32 p : g.leaves)
            tables_[s].leaves.push_back({p, info_[p].first, info_[p].last, info_[p].empty, true});
    }
}

int PageMap::vote(const Group &group) const {
    std::size_t most = 0;
    for (const TableShape &t : shapes_) most = std::max(most, t.columns.size());
    std::vector<u64> accepted(shapes_.size(), 0);
    std::vector<s64> scores(shapes_.size(), 0);
    u64 records = 0;
    std::vector<unsigned char> buffer;
    std::vector<u64> types;
    for (const u32 p : group.leaves) {
        const Bytes page = image_.read(p, &buffer);
        const PageHeader h = readPageHeader(page, p);
        for (u16 i = 0; i < h.cells; ++i) {
            LeafCell cell;
            if (!readLeafCell(page, h, i, image_.pageCount(), kAnyPayload, &cell)) continue;
            ++records;
            if (!readRecordTypes(page.subspan(cell.localAt, cell.localSize), cell.payload, most, &types))
                continue;
            for (std::size_t s = 0; s < shapes_.size(); ++s) {
                const Fit fit = fitOf(shapes_[s], types);
                if (!fit.fits) continue;
                ++accepted[s];
                scores[s] += fit.score;
            }
        }
    }
    std::size_t best = 0;
    for (std::size_t s = 1; s < shapes_.size(); ++s) {
        if (accepted[s] > accepted[best] || (accepted[s] == accepted[best] && scores[s] > scores[best]))
            best = s;
    }
    // Most of the group's records must be the table's: a page of noise fits nothing.
    if (shapes_.empty() || accepted[best] == 0 || 2 * accepted[best] <= records) return -1;
    int winner = -1;
    for (std::size_t s = 0; s < shapes_.size(); ++s) {
        if (accepted[s] != accepted[best] || scores[s] != scores[best]) continue;
        const bool room = shapes_[s].root == 0 ||
                          std::any_of(holes_[s].begin(), holes_[s].end(),
                                      [&](const Range &r) { return r.holds(group.first, group.last); });
        if (!room) continue;
        if (winner != -1) return -1;
        winner = static_cast<int>(s);
    }
    return winner;
}

} // namespace db_pages
