#include "db/pages/db_page_image.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace db_pages {
namespace {

constexpr std::size_t kHeaderBytes = 100;
constexpr char kMagic[] = "SQLite format 3";
// The smallest usable size the file format allows.
constexpr u32 kLeastUsable = 480;
// Pages looked at for each candidate size when the header cannot tell it.
constexpr u32 kProbePages = 1024;
// The page holding the byte SQLite's locks use on some systems is never written.
constexpr u64 kLockByte = 0x40000000;
constexpr u32 kMostPages = 0x7FFFFFFF;
// Cells, and b-tree pages, looked at from the first page on to tell the reserved bytes.
constexpr u32 kProbeCells = 4096;
constexpr std::size_t kProbeTreePages = 64;
// Page reads between two looks at the stop.
constexpr u32 kReadsBetweenLooks = 16;

static_assert(kMostPagesRead < (1u << 24), "an overflow page's next number never reads as a b-tree page");

bool magicWhole(const unsigned char *head) {
    return std::memcmp(head, kMagic, sizeof kMagic) == 0;
}

// The page size the header names, 0 when it names none.
u32 headerPageSize(Bytes head) {
    const u32 size = readU16(head, 16);
    if (size == 1) return 65536;
    return size >= 512 && size <= 32768 && (size & (size - 1)) == 0 ? size : 0;
}

} // namespace

PageImage::PageImage(ByteSource file, ByteSource wal, u32 most_pages, std::function<bool()> stop)
    : file_(std::move(file)), walBytes_(std::move(wal)), stop_(std::move(stop)) {
    wal_ = readWalFrames(walBytes_);
    unsigned char head[kHeaderBytes];
    const bool fileHead = file_.read(0, head, sizeof head) && magicWhole(head);
    const u32 named = fileHead ? headerPageSize(Bytes(head, sizeof head)) : 0;
    // A log of pages of another size belongs to another database.
    if (wal_.pageSize != 0 && named != 0 && named != wal_.pageSize) wal_ = {};
    pageSize_ = wal_.pageSize != 0 ? wal_.pageSize : named;
    if (pageSize_ == 0) pageSize_ = probePageSize();
    if (pageSize_ == 0) return;
    usable_ = pageSize_;
    const u64 most = std::min<u64>(file_.size() / pageSize_ + wal_.frames, kMostPages);
    pageCount_ = static_cast<u32>(wal_.frames > 0 ? std::min<u64>(wal_.dbPages, most) : most);
    readHeader();
    // Nothing is sized by the page count, nor read page by page, before it is known to be one the
    // reader takes.
    if (pageCount_ > most_pages) {
        tooLarge_ = true;
        return;
    }
    usable_ = probeUsable(headerWhole_ ? headerReserved_ : 0);
    reservedMisnamed_ = headerWhole_ && usable_ != pageSize_ - headerReserved_;
    outside_.assign(std::size_t{pageCount_} + 1, 0);
    if (headerWhole_) {
        markFreeList();
        if (largestRoot_ != 0) markPointerMaps();
    } else {
        guessFreeList();
    }
    const u64 lockPage = kLockByte / pageSize_ + 1;
    if (lockPage <= pageCount_) outside_[lockPage] = 1;
}

Bytes PageImage::read(u32 page, std::vector<unsigned char> *buffer) const {
    if (page < 1 || page > pageCount_ || tooLarge_ || stopped_) return {};
    // The clock is looked at now and then: a page read is cheap next to it.
    if (stop_ && ++sinceAsked_ >= kReadsBetweenLooks) {
        sinceAsked_ = 0;
        stopped_ = stop_();
        if (stopped_) return {};
    }
    buffer->resize(pageSize_);
    const auto found = wal_.newest.find(page);
    const bool read = found != wal_.newest.end()
                          ? walBytes_.read(found->second, buffer->data(), pageSize_)
                          : file_.read(u64{page - 1} * pageSize_, buffer->data(), pageSize_);
    return read ? Bytes(buffer->data(), usable_) : Bytes();
}

void PageImage::readHeader() {
    std::vector<unsigned char> buffer;
    const Bytes page = read(1, &buffer);
    if (page.size() < kHeaderBytes || !magicWhole(page.data()) || headerPageSize(page) != pageSize_) return;
    headerWhole_ = true;
    headerReserved_ = page[20];
    freeTrunk_ = readU32(page, 32);
    largestRoot_ = readU32(page, 52);
    const u32 encoding = readU32(page, 56);
    if (encoding >= 1 && encoding <= 3) encoding_ = encoding;
    userVersion_ = readU32(page, 60);
    // The size in the header holds when the change counter matches the version it was written at.
    const u32 named = readU32(page, 28);
    if (wal_.frames == 0 && named != 0 && readU32(page, 24) == readU32(page, 92))
        pageCount_ = std::min(pageCount_, named);
}

namespace {

// How many of a b-tree page's cells read when the page is that long (its usable part).
u32 cellsReading(Bytes page, u32 page_no, u32 page_count) {
    const PageHeader h = readPageHeader(page, page_no);
    u32 read = 0;
    for (u16 i = 0; i < h.cells; ++i) {
        if (h.kind == PageKind::tableInterior) {
            const std::size_t at = cellOffset(page, h, i);
            s64 key = 0;
            read += at != 0 && page.size() - at >= 5 && readVarint(page, at + 4, &key) != 0;
        } else {
            LeafCell cell;
            read += readPayloadCell(page, h, i, page_count, std::numeric_limits<u64>::max(), &cell);
        }
    }
    return read;
}

} // namespace

u32 PageImage::probeUsable(u32 reserved) const {
    // The pages looked at: b-tree pages from the first on, until enough cells are seen.
    std::vector<unsigned char> pages, buffer;
    std::vector<u32> numbers;
    u32 declared = 0;
    for (u32 p = 1;
         p <= pageCount_ && p <= kProbePages && declared < kProbeCells && numbers.size() < kProbeTreePages;
         ++p) {
        const Bytes page = read(p, &buffer);
        if (page.size() != pageSize_) continue;
        const PageHeader h = readPageHeader(page, p);
        if (h.kind == PageKind::none || h.cells == 0) continue;
        declared += h.cells;
        numbers.push_back(p);
        pages.insert(pages.end(), page.begin(), page.end());
    }
    const auto score = [&](u32 usable) {
        u32 read = 0;
        for (std::size_t k = 0; k < numbers.size(); ++k)
            read += cellsReading(Bytes(pages.data() + k * pageSize_, usable), numbers[k], pageCount_);
        return read;
    };
    const bool namedFits = pageSize_ - reserved >= kLeastUsable;
    const u32 named = namedFits ? pageSize_ - reserved : pageSize_;
    u32 best = named;
    u32 bestRead = score(named);
    if (bestRead == declared) return named;
    // The header's count costs cells: the count that reads the most is the pages' own (the
    // header's, then none, where others read as many).
    for (u32 r = 0; r <= 255 && pageSize_ - r >= kLeastUsable; ++r) {
        const u32 read = score(pageSize_ - r);
        if (read > bestRead) {
            best = pageSize_ - r;
            bestRead = read;
        }
    }
    return best;
}

u32 PageImage::probePageSize() const {
    u32 best = 0;
    u32 bestPages = 0;
    std::vector<unsigned char> buffer;
    for (u32 size = 512; size <= 65536; size *= 2) {
        const u64 pages = file_.size() / size;
        if (pages < 2 || file_.size() % size != 0) continue;
        buffer.resize(size);
        u32 found = 0;
        const u64 last = std::min<u64>(pages, kProbePages + 1);
        for (u64 p = 2; p <= last; ++p) {
            if (!file_.read((p - 1) * size, buffer.data(), size)) break;
            const Bytes page(buffer.data(), size);
            const PageHeader h = readPageHeader(page, static_cast<u32>(p));
            if (h.kind == PageKind::none) continue;
            bool whole = true;
            for (u16 i = 0; i < h.cells && whole; ++i) whole = cellOffset(page, h, i) != 0;
            if (whole) ++found;
        }
        if (found > bestPages) {
            best = size;
            bestPages = found;
        }
    }
    return best;
}

void PageImage::markFreeList() {
    std::vector<unsigned char> buffer;
    const u32 most = usable_ / 4 - 2;
    for (u32 trunk = freeTrunk_, steps = 0; trunk != 0 && steps < pageCount_; ++steps) {
        if (trunk < 2 || trunk > pageCount_ || outside_[trunk] != 0) return;
        outside_[trunk] = 1;
        const Bytes page = read(trunk, &buffer);
        if (page.size() < 8) return;
        const u32 leaves = readU32(page, 4);
        if (leaves > most) return;
        for (u32 i = 0; i < leaves; ++i) {
            const u32 leaf = readU32(page, 8 + 4 * std::size_t{i});
            if (leaf >= 2 && leaf <= pageCount_) outside_[leaf] = 1;
        }
        trunk = readU32(page, 0);
    }
}

bool PageImage::trunkLike(u32 page_no, std::vector<unsigned char> *buffer, std::vector<u32> *leaves) const {
    const Bytes page = read(page_no, buffer);
    if (page.size() < 8) return false;
    const u32 next = readU32(page, 0);
    const u32 count = readU32(page, 4);
    if ((next != 0 && (next < 2 || next > pageCount_)) || count == 0 || count > usable_ / 4 - 2) return false;
    leaves->clear();
    for (u32 i = 0; i < count; ++i) {
        const u32 leaf = readU32(page, 8 + 4 * std::size_t{i});
        if (leaf < 2 || leaf > pageCount_) return false;
        leaves->push_back(leaf);
    }
    return true;
}

void PageImage::guessFreeList() {
    // Without the header the free list's first trunk is unknown: a trunk is told by its shape (a
    // next trunk, a count and that many page numbers, all inside the file) and by a chain of such
    // pages that ends. Without this, pages freed long ago would come back as a table's rows.
    enum : u8 { unknown, chained, notTrunk, onPath };
    std::vector<unsigned char> buffer;
    std::vector<u32> leaves;
    std::vector<u8> state(outside_.size(), unknown);
    std::vector<u32> path;
    for (u32 p = 2; p <= pageCount_; ++p) {
        if (state[p] != unknown) continue;
        path.clear();
        u8 verdict = notTrunk;
        for (u32 at = p;;) {
            if (state[at] != unknown) {
                // A chain that comes back to itself never ends.
                verdict = state[at] == onPath ? u8{notTrunk} : state[at];
                break;
            }
            if (!trunkLike(at, &buffer, &leaves)) {
                state[at] = notTrunk;
                break;
            }
            state[at] = onPath;
            path.push_back(at);
            const u32 next = readU32(Bytes(buffer.data(), buffer.size()), 0);
            if (next == 0) {
                verdict = chained;
                break;
            }
            at = next;
        }
        for (const u32 q : path) state[q] = verdict;
    }
    for (u32 p = 2; p <= pageCount_; ++p) {
        if (state[p] != chained || !trunkLike(p, &buffer, &leaves)) continue;
        outside_[p] = 1;
        for (const u32 leaf : leaves) outside_[leaf] = 1;
    }
}

void PageImage::markPointerMaps() {
    const u64 step = usable_ / 5 + 1;
    for (u64 p = 2; p <= pageCount_; p += step) outside_[p] = 1;
}

} // namespace db_pages
