// Which leaves of a database file hold which table's rows. Each table's tree is walked from its
// root through every interior page that can be read; a page that cannot be read leaves a hole in
// the range of row ids it covered. Trees that no root reaches (beneath a damaged interior page or
// root, or of a table whose schema row is lost) are then given, whole, to the table whose shape
// their records have, when that table can hold them: its root is not known, or they fit in one of
// its holes. A group of pages two tables fit as well is given to neither. Every page is looked at
// a bounded number of times, every walk ends within the page count, and a group finds its hole
// through an index of the holes: the work grows with the pages and their links, near linearly.
//
// The map also counts, for each page, the cells whose overflow chains take it: every cell of every
// b-tree page off the free list claims its chain's pages, so that a page that two chains take (a
// chain pointed into another's) is given to neither cell's payload.
#pragma once

#include "db/pages/db_page_image.h"
#include "db/pages/db_page_shape.h"

#include <vector>

namespace db_pages {

struct MappedLeaf {
    u32 page = 0;
    s64 first = 0; // its first and last row ids in order (leaves are ordered by the first)
    s64 last = 0;
    bool empty = true;    // it holds no cell that reads in order
    bool byShape = false; // reached by the shape of its records, not by its table's tree
    KeyBounds bounds;     // the row ids the interior pages above it give it
};

struct TablePages {
    std::vector<MappedLeaf> leaves; // in the order of their first row ids
    bool holed = false;             // a page of its tree could not be read
};

class PageMap {
  public:
    // Needs: image readable.
    PageMap(const PageImage &image, const std::vector<TableShape> &shapes);

    const TablePages &of(std::size_t shape) const { return tables_[shape]; }
    // Groups of leaves holding rows that no table could take (two fit as well, none fits, or the
    // one that fits holds no hole for them).
    u32 unplaced() const { return unplaced_; }
    // Returns: true when page may carry a piece of a cell's payload: one chain alone takes it, and
    // it is no b-tree page the map knows.
    bool chainPage(u32 page) const {
        return page < claims_.size() && claims_[page] == 1 && info_[page].kind == PageKind::none;
    }

  private:
    struct Range {
        s64 lo = 0, hi = 0;
        bool below = true, above = true; // unbounded on that side
        bool holds(s64 first, s64 last) const { return (below || first > lo) && (above || last <= hi); }
        KeyBounds bounds() const { return {!below, !above, lo, hi}; }
    };
    struct Reached {
        u32 page;
        Range range;
    };
    struct Info {
        s64 first = 0, last = 0;        // leaf: the row ids of its first and last cells in order
        u32 children = 0;               // interior: index of its first link in links_
        u32 count = 0;                  // interior: links (the right child last, key unused)
        s32 owner = -1;                 // the table (>= 0) or group (< -1) that took it
        PageKind kind = PageKind::none; // tableLeaf, tableInterior, or none (anything else, or damaged)
        bool empty = true;
    };
    struct Group {
        std::vector<Reached> leaves;
        s64 first = 0, last = 0;
        bool rows = false;
    };
    // The highest row id a set of holes reaches: unbounded, or hi.
    struct Reach {
        bool unbounded = false;
        s64 hi = 0;
    };
    static Reach higher(Reach a, Reach b);
    // A table's holes, for the question whether one holds a group's rows: a hole that begins below
    // its first row id and reaches its last. The holes unbounded below first, then the rest by
    // their low ends, each with the highest reach of those up to it.
    struct HoleIndex {
        bool anyBelow = false;
        Reach belowReach;
        std::vector<s64> lows;
        std::vector<Reach> reach;
        explicit HoleIndex(const std::vector<Range> &holes);
        bool holds(s64 first, s64 last) const;
    };

    void scan();
    void claimChain(const LeafCell &cell, std::vector<unsigned char> *buffer);
    void walk(u32 root, s32 owner, std::vector<Range> *holes, std::vector<Reached> *leaves);
    MappedLeaf mapped(const Reached &leaf, bool by_shape) const;
    void placeOrphans();
    int vote(const Group &group) const;

    const PageImage &image_;
    const std::vector<TableShape> &shapes_;
    std::vector<std::size_t> readable_; // the shapes whose layout is known: those a record can fit
    std::size_t mostColumns_ = 0;
    std::vector<Info> info_;
    std::vector<u8> claims_; // chains that take each page: 0, 1 or 2 (two or more)
    std::vector<ChildLink> links_;
    std::vector<std::vector<Range>> holes_;
    std::vector<HoleIndex> holeIndex_;
    std::vector<TablePages> tables_;
    u32 unplaced_ = 0;
};

} // namespace db_pages
