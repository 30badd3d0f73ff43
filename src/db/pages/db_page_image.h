// A database file's pages as its last commit left them: the file, with the pages of its
// write-ahead log's committed frames in their place when the log is taken. The page size comes
// from the file's header, from the log's when the header is damaged, and otherwise from the
// pages themselves (the size at which the most pages read as b-tree pages). Pages of the free
// list are told apart, so that rows deleted long ago are never read back as a table's.
#pragma once

#include "db/pages/db_page_btree.h"
#include "db/pages/db_page_source.h"
#include "db/pages/db_page_wal.h"

#include <vector>

namespace db_pages {

class PageImage {
  public:
    // file: the database's bytes; wal: its log's, or no bytes where the log is not read.
    PageImage(ByteSource file, ByteSource wal);

    // Returns: false when no page size could be told: nothing of the file can be read.
    bool readable() const { return pageSize_ != 0; }
    u32 pageSize() const { return pageSize_; }
    u32 usableSize() const { return usable_; }
    u32 pageCount() const { return pageCount_; }
    // Page 1 begins with the file's header (else the fields below are their defaults).
    bool headerWhole() const { return headerWhole_; }
    u32 userVersion() const { return userVersion_; }
    // 1 UTF-8, 2 UTF-16le, 3 UTF-16be; 1 when the header is damaged.
    u32 textEncoding() const { return encoding_; }
    u64 walFrames() const { return wal_.frames; }

    // Returns: true when page belongs to no tree: a page of the free list (its trunks and the
    // pages they list), a pointer-map page or the lock-byte page.
    bool outsideTrees(u32 page) const { return page < outside_.size() && outside_[page] != 0; }

    // Reads page (1 to pageCount) into *buffer. Returns: its usable bytes, empty when the page
    // cannot be read (beyond the file, a failing read).
    Bytes read(u32 page, std::vector<unsigned char> *buffer) const;

  private:
    void readHeader();
    u32 probePageSize() const;
    void markFreeList();
    void guessFreeList();
    void markPointerMaps();
    bool trunkLike(u32 page, std::vector<unsigned char> *buffer, std::vector<u32> *leaves) const;

    ByteSource file_;
    ByteSource walBytes_;
    WalFrames wal_;
    u32 pageSize_ = 0;
    u32 usable_ = 0;
    u32 pageCount_ = 0;
    bool headerWhole_ = false;
    u32 userVersion_ = 0;
    u32 encoding_ = 1;
    u32 freeTrunk_ = 0;
    u32 largestRoot_ = 0;
    std::vector<u8> outside_;
};

} // namespace db_pages
