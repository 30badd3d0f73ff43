// A database file's pages as its last commit left them: the file, with the pages of its
// write-ahead log's committed frames in their place when the log is taken. The page size is the
// one the pages bear out: at each size the file's b-tree pages are read from stretches spread over
// the whole file, and a page bears its size out when its cells lie inside it and fill its content
// area to its end (less the bytes it may keep reserved); a b-tree page read at twice its size, or
// half, does not. The size the header (or the log, whose frames are checksummed) names is taken
// unless another size explains clearly more pages; without one, a size is taken only when it
// explains clearly more pages than any other; a size the pages do not bear out is never taken.
// The bytes each page keeps reserved at its end likewise: the header's count, unless another lets
// more of the pages' cells read. Pages of the free list are told apart, so that rows deleted long
// ago are never read back as a table's. A file of more pages than the reader takes is refused
// before any page but the first is read and before anything is sized by its pages.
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

// The work of reads is counted in pages of this many bytes: a page of 4096 bytes read is eight.
inline constexpr u32 kWorkPageBytes = 512;

// Told the work of the reads made since it was last told, in pages of kWorkPageBytes. Returns:
// true once the work is to stop.
using WorkHook = std::function<bool(u64 pages)>;

class PageImage {
  public:
    // file: the database's bytes; wal: its log's, or no bytes where the log is not read. A file
    // of more than most_pages pages is not read. work, when given, is told now and then what the
    // reads have done; once it says so, no page reads any more (the work's bound is reached).
    PageImage(ByteSource file, ByteSource wal, u32 most_pages = kMostPagesRead, WorkHook work = {});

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
    // Returns: true when the header names another page size than the pages bear out: SQLite, which
    // takes the header's, reads every page but the first in the wrong place.
    bool sizeMisnamed() const { return sizeMisnamed_; }
    // Returns: true once the work hook has said so: pages read no more.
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
    u32 choosePageSize(u32 named, bool from_log);
    void tell(u64 pages) const;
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
    bool sizeMisnamed_ = false;
    WorkHook work_;
    mutable bool stopped_ = false;
    mutable u32 sinceTold_ = 0;
    std::vector<u8> outside_;
};

} // namespace db_pages
