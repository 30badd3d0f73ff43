/*
 * Maps each table's rows to the leaf pages that hold them. scan() reads every page off the free
 * list once, noting leaves' row-id spans, storing interior pages' links in the flat links_ array,
 * and counting which chains take each overflow page. Each table with a root is then walked over
 * those records, collecting its leaves and the id ranges of its holes; the holes are indexed, and
 * trees no root reached are given out by vote. The order matters: walks read what scan() built,
 * and vote() asks the hole index, so the index must exist before placeOrphans().
 */
#include "db/pages/db_page_map.h"

#include <algorithm>
#include <limits>

namespace db_pages {
namespace {

// No cap on a cell's payload, so every cell is read whatever size it claims.
constexpr u64 kAnyPayload = std::numeric_limits<u64>::max();

} // namespace

// Unbounded wins; otherwise the larger hi, e.g. {false,10} and {false,7} give {false,10}.
PageMap::Reach PageMap::higher(Reach a, Reach b) {
    if (a.unbounded || b.unbounded) return {true, 0};
    return {false, std::max(a.hi, b.hi)};
}

PageMap::PageMap(const PageImage &image, const std::vector<TableShape> &shapes)
    : image_(image), shapes_(shapes) {
    tables_.resize(shapes_.size());
    holes_.resize(shapes_.size());
    for (std::size_t s = 0; s < shapes_.size(); ++s) {
        // A shape with no columns is never in readable_, so no vote can choose it; mostColumns_
        // caps how many record types are read.
        if (shapes_[s].columns.empty()) continue;
        readable_.push_back(s);
        mostColumns_ = std::max(mostColumns_, shapes_[s].columns.size());
    }
    scan();
    std::vector<Reached> leaves;
    for (std::size_t s = 0; s < shapes_.size(); ++s) {
        // A table with no known root gets leaves only from orphan groups; its holes stay empty.
        if (shapes_[s].root == 0) continue;
        leaves.clear();
        walk(shapes_[s].root, static_cast<s32>(s), &holes_[s], &leaves);
        for (const Reached &leaf : leaves) tables_[s].leaves.push_back(mapped(leaf, false));
        tables_[s].holed = !holes_[s].empty();
    }
    holeIndex_.reserve(holes_.size());
    for (const std::vector<Range> &holes : holes_) holeIndex_.emplace_back(holes);
    // Runs after every root's walk, so orphan walks take only pages no root already owns.
    placeOrphans();
    for (TablePages &t : tables_) {
        // Empty leaves sort first; the rest sort by first row id, with ties kept in walk order.
        std::stable_sort(t.leaves.begin(), t.leaves.end(), [](const MappedLeaf &a, const MappedLeaf &b) {
            if (a.empty || b.empty) return a.empty && !b.empty;
            return a.first < b.first;
        });
    }
}

void PageMap::scan() {
    const u32 count = image_.pageCount();
    // Sized count + 1 so the page number is the index; slot 0 is unused.
    info_.assign(std::size_t{count} + 1, Info{});
    claims_.assign(std::size_t{count} + 1, 0);
    std::vector<unsigned char> buffer, chain;
    std::vector<ChildLink> links;
    std::vector<PageCell> cells;
    for (u32 p = 1; p <= count; ++p) {
        if (image_.outsideTrees(p)) continue;
        const Bytes page = image_.read(p, &buffer);
        const PageHeader h = readPageHeader(page, p);
        Info &in = info_[p];
        if (h.kind == PageKind::tableInterior) {
            // An interior page with one cell that fails is a hole: none of its links is trusted.
            if (!readInteriorCells(page, h, count, &links)) continue;
            in.kind = PageKind::tableInterior;
            // Links are stored as the cells' links, then the right child with key 0, so count is
            // cells + 1.
            in.children = static_cast<u32>(links_.size());
            links_.insert(links_.end(), links.begin(), links.end());
            links_.push_back({h.rightChild, 0});
            in.count = static_cast<u32>(links.size() + 1);
            continue;
        }
        if (h.kind == PageKind::none) continue;
        // Index pages get here too: their cells claim chains, but only table leaves are given a
        // kind.
        readPageCells(page, h, count, kAnyPayload, &cells);
        for (const PageCell &c : cells) {
            // A cell whose bytes are partly another's may name any page: its chain is no claim.
            if (!c.overlaps && c.cell.overflow != 0) claimChain(c.cell, &chain);
            // A leaf is placed by the ids of its cells in order: one damaged id does not move it.
            if (h.kind != PageKind::tableLeaf || c.overlaps || c.outOfOrder) continue;
            // Ids must rise: with ids 3, 9, 5, 10 the 5 is skipped, giving first 3 and last 10.
            if (!in.empty && c.cell.rowid <= in.last) continue;
            if (in.empty) in.first = c.cell.rowid;
            in.last = c.cell.rowid;
            in.empty = false;
        }
        if (h.kind == PageKind::tableLeaf) in.kind = PageKind::tableLeaf;
    }
}

void PageMap::claimChain(const LeafCell &cell, std::vector<unsigned char> *buffer) {
    // A walk ends at a page another chain took (both are then refused): each page is walked once.
    const u64 perPage = image_.usableSize() - 4;
    // With payload 10000, 1000 local and a usable size of 4096, 9000 bytes remain: pages of 4092,
    // 4092 and 816.
    u64 left = cell.payload - cell.localSize;
    for (u32 next = cell.overflow; left > 0;) {
        if (next < 2 || next >= claims_.size() || image_.outsideTrees(next)) return;
        if (claims_[next] != 0) {
            // The count saturates at 2, so chainPage() refuses the page for both chains.
            claims_[next] = 2;
            return;
        }
        claims_[next] = 1;
        const Bytes over = image_.read(next, buffer);
        if (over.size() < 4) return;
        left -= std::min(left, perPage);
        next = readU32(over, 0);
    }
}

MappedLeaf PageMap::mapped(const Reached &leaf, bool by_shape) const {
    const Info &in = info_[leaf.page];
    return {leaf.page, in.first, in.last, in.empty, by_shape, leaf.range.bounds()};
}

void PageMap::walk(u32 root, s32 owner, std::vector<Range> *holes, std::vector<Reached> *leaves) {
    struct Step {
        u32 page;
        Range range;
    };
    // The walk uses an explicit stack, and each page is owned at most once, so the work is bounded
    // by pages and links.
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
            leaves->push_back({p, step.range});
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
    // Marks every child of an interior page that no table owns, so a group starts only at the top
    // of an orphan tree.
    std::vector<u8> claimed(info_.size(), 0);
    for (const Info &in : info_) {
        if (in.owner != -1 || in.kind != PageKind::tableInterior) continue;
        for (u32 i = 0; i < in.count; ++i) claimed[links_[in.children + i].child] = 1;
    }
    std::vector<Group> groups;
    for (u32 p = 1; p < info_.size(); ++p) {
        if (info_[p].owner != -1 || info_[p].kind == PageKind::none || claimed[p] != 0) continue;
        Group g;
        // Owners -2, -3, ... keep each group distinct from tables (>= 0) and from unowned pages
        // (-1).
        walk(p, -2 - static_cast<s32>(groups.size()), nullptr, &g.leaves);
        for (const Reached &leaf : g.leaves) {
            const Info &in = info_[leaf.page];
            if (in.empty) continue;
            g.first = g.rows ? std::min(g.first, in.first) : in.first;
            g.last = g.rows ? std::max(g.last, in.last) : in.last;
            g.rows = true;
        }
        // Groups with no ordered rows are dropped and not counted in unplaced_.
        if (g.rows) groups.push_back(std::move(g));
    }
    for (const Group &g : groups) {
        const int s = vote(g);
        if (s < 0) {
            ++unplaced_;
            continue;
        }
        for (const Reached &leaf : g.leaves) tables_[s].leaves.push_back(mapped(leaf, true));
    }
}

PageMap::HoleIndex::HoleIndex(const std::vector<Range> &holes) {
    // Holes unbounded below keep only their combined reach; the rest are sorted by lo with a
    // running highest reach. For example, (5,12], (0,30] and (20,+inf) give lows 0, 5, 20 and
    // reaches 30, 30, unbounded.
    std::vector<std::pair<s64, Reach>> bounded;
    for (const Range &r : holes) {
        const Reach own{r.above, r.hi};
        if (r.below) {
            belowReach = anyBelow ? higher(belowReach, own) : own;
            anyBelow = true;
        } else {
            bounded.emplace_back(r.lo, own);
        }
    }
    std::sort(
        bounded.begin(), bounded.end(),
        [](const std::pair<s64, Reach> &a, const std::pair<s64, Reach> &b) { return a.first < b.first; });
    lows.reserve(bounded.size());
    reach.reserve(bounded.size());
    for (const auto &[lo, own] : bounded) {
        lows.push_back(lo);
        reach.push_back(reach.empty() ? own : higher(reach.back(), own));
    }
}

bool PageMap::HoleIndex::holds(s64 first, s64 last) const {
    // The holes beginning below first: those unbounded below, and a prefix of the rest.
    const std::size_t below =
        static_cast<std::size_t>(std::lower_bound(lows.begin(), lows.end(), first) - lows.begin());
    if (!anyBelow && below == 0) return false;
    Reach r = anyBelow ? belowReach : reach[below - 1];
    if (anyBelow && below > 0) r = higher(r, reach[below - 1]);
    // The highest reach belongs to one hole, so that hole alone holds the group. With the holes
    // above and a group of 8 to 25, two lows lie below 8 and the reach is 30, so the group fits.
    return r.unbounded || last <= r.hi;
}

int PageMap::vote(const Group &group) const {
    std::vector<u64> accepted(shapes_.size(), 0);
    std::vector<s64> scores(shapes_.size(), 0);
    u64 records = 0;
    std::vector<unsigned char> buffer;
    std::vector<u64> types;
    for (const Reached &leaf : group.leaves) {
        const u32 p = leaf.page;
        const Bytes page = image_.read(p, &buffer);
        const PageHeader h = readPageHeader(page, p);
        // A record counts once its cell reads, even if its types fail to read, so records that fit
        // nothing weigh against every shape.
        for (u16 i = 0; i < h.cells; ++i) {
            LeafCell cell;
            if (!readLeafCell(page, h, i, image_.pageCount(), kAnyPayload, &cell)) continue;
            ++records;
            if (!readRecordTypes(page.subspan(cell.localAt, cell.localSize), cell.payload, mostColumns_,
                                 &types))
                continue;
            for (const std::size_t s : readable_) {
                const Fit fit = fitOf(shapes_[s], types);
                if (!fit.fits) continue;
                ++accepted[s];
                scores[s] += fit.score;
            }
        }
    }
    if (readable_.empty()) return -1;
    std::size_t best = readable_.front();
    for (const std::size_t s : readable_) {
        // The best shape has the most accepted records, then the highest score.
        if (accepted[s] > accepted[best] || (accepted[s] == accepted[best] && scores[s] > scores[best]))
            best = s;
    }
    // Most of the group's records must be the table's: a page of noise fits nothing.
    if (accepted[best] == 0 || 2 * accepted[best] <= records) return -1;
    int winner = -1;
    for (const std::size_t s : readable_) {
        if (accepted[s] != accepted[best] || scores[s] != scores[best]) continue;
        const bool room = shapes_[s].root == 0 || holeIndex_[s].holds(group.first, group.last);
        if (!room) continue;
        // A second tied shape with room makes the choice unclear, so the group goes to neither.
        if (winner != -1) return -1;
        winner = static_cast<int>(s);
    }
    return winner;
}

} // namespace db_pages
