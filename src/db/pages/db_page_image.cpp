#include "db/pages/db_page_image.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>

namespace db_pages {
namespace {

constexpr std::size_t kHeaderBytes = 100;
constexpr char kMagic[] = "SQLite format 3";
// The smallest usable size the file format allows.
constexpr u32 kLeastUsable = 480;
// Pages looked at from the first on to tell the reserved bytes.
constexpr u32 kProbePages = 1024;
// The page sizes the file format allows.
constexpr u32 kLeastPageSize = 512;
constexpr u32 kMostPageSize = 65536;
constexpr std::size_t kPageSizes = 8;
// Stretches of the file read to tell its page size, spread over the whole file: each as long as
// the largest page and begun where one may begin, so that the pages of every size lie whole in it.
constexpr u64 kSizeStretches = 64;
// The bytes a page may keep reserved at its end, and those a page may leave unused at the top of
// its content area (SQLite keeps a gap of under four bytes as a fragment, not a free block).
constexpr u32 kMostReserved = 255;
constexpr u32 kMostFragment = 3;
// The page holding the byte SQLite's locks use on some systems is never written.
constexpr u64 kLockByte = 0x40000000;
constexpr u32 kMostPages = 0x7FFFFFFF;
// Cells, and b-tree pages, looked at from the first page on to tell the reserved bytes.
constexpr u32 kProbeCells = 4096;
constexpr std::size_t kProbeTreePages = 64;
// Page reads between two tellings of their work.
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

// Where the cell at `at` of a b-tree page of that kind ends when the page's usable size is
// usable: 0 when its varints run off the page (the end may lie beyond the page).
std::size_t cellEnd(Bytes page, PageKind kind, std::size_t at, u32 usable) {
    s64 value = 0;
    if (kind == PageKind::tableInterior) {
        if (page.size() - at < 4) return 0;
        const std::size_t n = readVarint(page, at + 4, &value);
        return n == 0 ? 0 : at + 4 + n;
    }
    if (kind == PageKind::indexInterior) {
        if (page.size() - at < 4) return 0;
        at += 4;
    }
    std::size_t n = readVarint(page, at, &value);
    if (n == 0 || value < 0) return 0;
    const u64 payload = static_cast<u64>(value);
    at += n;
    if (kind == PageKind::tableLeaf) {
        n = readVarint(page, at, &value);
        if (n == 0) return 0;
        at += n;
    }
    const std::size_t local = localPayload(payload, usable, kind != PageKind::tableLeaf);
    return at + local + (local < payload ? 4 : 0);
}

// Whether a page read at size bears that size out: a b-tree page whose cells and free blocks lie
// in its content area, whose children lie in the file (pages of that size), and whose content
// area reaches its end but for the bytes it may keep reserved and a fragment. Read at twice its
// size, a page's cells end halfway; at half its size, they point beyond it.
bool bearsOut(Bytes page, u32 page_no, u32 size, u64 pages) {
    const PageHeader h = readPageHeader(page, page_no);
    if (h.kind == PageKind::none) return false;
    const std::size_t start = page_no == 1 ? kHeaderBytes : 0;
    u32 content = readU16(page, start + 5);
    if (content == 0) content = 65536;
    if (content < h.contentAt || content > size) return false;
    const auto inFile = [&](u32 p) { return p >= 2 && p <= pages; };
    const bool interior = h.kind == PageKind::tableInterior || h.kind == PageKind::indexInterior;
    if (interior && !inFile(h.rightChild)) return false;
    std::size_t top = 0;
    for (u16 i = 0; i < h.cells; ++i) {
        const std::size_t at = readU16(page, h.pointers + 2 * std::size_t{i});
        if (at < content || at >= size) return false;
        if (interior && (size - at < 4 || !inFile(readU32(page, at)))) return false;
        top = std::max(top, at);
    }
    // Free blocks rise through the content area, each past the last one's end.
    std::size_t freeTop = 0, freeEnd = 0;
    for (u32 next = readU16(page, start + 1), steps = 0; next != 0; next = readU16(page, freeTop), ++steps) {
        if (next < content || next < freeEnd || next > size - 4 || steps > size / 4) return false;
        const u32 length = readU16(page, next + 2);
        if (length < 4 || length > size - next) return false;
        freeTop = next;
        freeEnd = next + length;
    }
    const u32 leastUsable = size - std::min(kMostReserved, size - kLeastUsable);
    if (top == 0 && freeTop == 0) return content >= leastUsable;
    if (freeTop > top) return freeEnd + kMostFragment >= leastUsable;
    // The highest cell ends at the usable size, whatever count of bytes the page keeps reserved.
    const std::size_t fixed = cellEnd(page, h.kind, top, leastUsable);
    if (fixed == 0) return false;
    const std::size_t atMost = cellEnd(page, h.kind, top, size);
    // A cell held whole on its page at the least usable size ends in the same place at any.
    if (fixed == atMost) return fixed <= size && fixed + kMostFragment >= leastUsable;
    for (u32 usable = leastUsable; usable <= size; ++usable) {
        const std::size_t end = cellEnd(page, h.kind, top, usable);
        if (end <= usable && end + kMostFragment >= usable) return true;
    }
    return false;
}

} // namespace

PageImage::PageImage(ByteSource file, ByteSource wal, u32 most_pages, WorkHook work)
    : file_(std::move(file)), walBytes_(std::move(wal)), work_(std::move(work)) {
    wal_ = readWalFrames(walBytes_);
    unsigned char head[kHeaderBytes];
    const bool fileHead = file_.read(0, head, sizeof head) && magicWhole(head);
    const u32 named = fileHead ? headerPageSize(Bytes(head, sizeof head)) : 0;
    const u32 logged = wal_.pageSize;
    pageSize_ = choosePageSize(logged != 0 ? logged : named, logged != 0);
    // A log of pages of another size belongs to another database.
    if (logged != 0 && logged != pageSize_) wal_ = {};
    if (pageSize_ == 0) return;
    sizeMisnamed_ = named != 0 && named != pageSize_;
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

void PageImage::tell(u64 pages) const {
    if (work_ && !stopped_) stopped_ = work_(pages);
}

Bytes PageImage::read(u32 page, std::vector<unsigned char> *buffer) const {
    if (page < 1 || page > pageCount_ || tooLarge_ || stopped_) return {};
    if (work_ && ++sinceTold_ >= kReadsBetweenLooks) {
        tell(u64{sinceTold_} * (pageSize_ / kWorkPageBytes));
        sinceTold_ = 0;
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

u32 PageImage::choosePageSize(u32 named, bool from_log) {
    // The pages that bear each size out, from the same stretches of the file for every size: a
    // size is not favoured by being read over more of the file.
    std::array<u32, kPageSizes> borne{};
    const u64 size = file_.size();
    const u64 whole = size / kMostPageSize;
    const u64 stretches = whole < kSizeStretches ? whole + (size % kMostPageSize != 0) : kSizeStretches;
    const u64 apart = whole < kSizeStretches ? 1 : whole / kSizeStretches;
    std::vector<unsigned char> stretch;
    for (u64 k = 0; k < stretches; ++k) {
        const u64 at = k * apart * kMostPageSize;
        const std::size_t length = static_cast<std::size_t>(std::min<u64>(kMostPageSize, size - at));
        stretch.resize(length);
        const bool read = file_.read(at, stretch.data(), length);
        tell(length / kWorkPageBytes + 1);
        if (!read) continue;
        for (std::size_t i = 0; i < kPageSizes; ++i) {
            const u32 pageSize = kLeastPageSize << i;
            // Children may lie in the log's pages beyond the file.
            const u64 pages = std::max<u64>(size / pageSize, wal_.pageSize == pageSize ? wal_.dbPages : 0);
            for (std::size_t p = 0; p + pageSize <= length; p += pageSize) {
                const u64 number = (at + p) / pageSize + 1;
                if (number > kMostPages) break;
                borne[i] +=
                    bearsOut(Bytes(stretch.data() + p, pageSize), static_cast<u32>(number), pageSize, pages);
            }
        }
    }
    // One count is clearly above another when it is over twice as high.
    const auto clearlyAbove = [](u32 a, u32 b) { return a > 2 * b; };
    std::size_t best = 0;
    for (std::size_t i = 1; i < kPageSizes; ++i)
        if (borne[i] > borne[best]) best = i;
    u32 second = 0;
    for (std::size_t i = 0; i < kPageSizes; ++i)
        if (i != best) second = std::max(second, borne[i]);
    if (named != 0) {
        const std::size_t n = static_cast<std::size_t>(std::countr_zero(named / kLeastPageSize));
        const bool outdone =
            std::any_of(borne.begin(), borne.end(), [&](u32 b) { return clearlyAbove(b, borne[n]); });
        if (borne[n] > 0 && !outdone) return named;
        // The log's frames are checksummed: its size holds where the file's pages tell none.
        if (from_log && borne[best] == 0) return named;
    }
    return borne[best] > 0 && clearlyAbove(borne[best], second) ? kLeastPageSize << best : 0;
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
