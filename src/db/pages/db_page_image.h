// A database file's pages as its last commit left them: the file, with the pages of its
// write-ahead log's committed frames in their place when the log is taken. The page size comes
// from the file's header, from the log's when the header is damaged, and otherwise from the
// pages themselves (the size at which the most pages read as b-tree pages); the bytes each page
// keeps reserved at its end likewise: the header's count, unless another lets more of the pages'
// cells read. Pages of the free list are told apart, so that rows deleted long ago are never read
// back as a table's. A file of more pages than the reader takes is refused before any page but
// the first is read and before anything is sized by its pages.
#pragma once

#include "db/pages/db_page_btree.h"
#include "db/pages/db_page_source.h"
#include "db/pages/db_page_wal.h"

#include <functional>
#include <vector>

namespace db_pages {

// The most pages a file is read by: the map of its pages takes some 40 bytes a page. The unit's
// largest libraries are some ten thousand pages. Below 2^24, so that no overflow page's next
// number can begin with a b-tree page's first byte.
inline constexpr u32 kMostPagesRead = 1 << 19;

class PageImage {
  public:
    // file: the database's bytes; wal: its log's, or no bytes where the log is not read. A file
    // of more than most_pages pages is not read. stop, when given, is asked now and then while
    // pages are read; once it says so, no page reads any more (the work's time has run out).
    PageImage(ByteSource file, ByteSource wal, u32 most_pages = kMostPagesRead,
              std::function<bool()> stop = {});

    // Returns: false when no page size could be told, or the file has too many pages: nothing of
    // it can be read.
    bool readable() const { return pageSize_ != 0 && !tooLarge_; }
    // Returns: true when the file has more pages than the reader takes (pageCount says how many).
    bool tooLarge() const { return tooLarge_; }
    u32 pageSize() const { return pageSize_; }
    u32 usableSize() const { return usable_; }
    u32 pageCount() const { return pageCount_; }
    // Returns: true when the header names another count of reserved bytes than the pages show:
    // SQLite, which takes the header's, misreads the pages.
    bool reservedMisnamed() const { return reservedMisnamed_; }
    // Returns: true once stop has said so: pages read no more.
    bool stopped() const { return stopped_; }
    // Reads of the file and its log so far.
    u64 reads() const { return file_.reads() + walBytes_.reads(); }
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
    u32 probeUsable(u32 reserved) const;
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
    u32 headerReserved_ = 0;
    bool tooLarge_ = false;
    bool reservedMisnamed_ = false;
    std::function<bool()> stop_;
    mutable bool stopped_ = false;
    mutable u32 sinceAsked_ = 0;
    std::vector<u8> outside_;
};

} // namespace db_pages
