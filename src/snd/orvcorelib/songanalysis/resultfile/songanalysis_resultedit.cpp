// The save after a grid edit. When the sections a save owns keep their names and sizes, they
// are written over the old ones and the fixed tempo replaces the old one near the end of the
// file. When a grid grew or shrank the later sections cannot stay in place, so the file is
// rewritten whole: the owned sections anew, every other section copied byte for byte. A file
// whose sections do not end at its checksum (cut, or with bytes after its last section) is
// rewritten too: a write in place there would land inside a section.
#include "songanalysis/resultfile/chksum.h"
#include "songanalysis/resultfile/songanalysis_resultfile.h"

#include "orvsys/debugmsg.h"
#include "orvsys/lebytes.h"
#include "orvsys/drivefolder.h"
#include "orvsys/ufopen.h"
#include "orvsys/uniquefile.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <unistd.h>

namespace {

constexpr long kSectionHeadBytes = 12;
constexpr long kChecksumBytes = 4;

bool skip(FILE *fp, u32 bytes) {
    return readSectionData(fp, bytes, 1, nullptr) == bytes;
}

// True when the file starts with exactly these sections' names and sizes.
bool sameLayout(FILE *fp, const std::vector<songanalysis_section> &sections) {
    if (std::fseek(fp, 0, SEEK_SET) != 0) return false;
    for (const songanalysis_section &s : sections) {
        if (s.data.empty()) continue;
        const songanalysis_section_head head = songanalysis_readSectionHead(fp);
        if (std::memcmp(head.name, s.name.data(), s.name.size()) != 0 || head.size != s.data.size())
            return false;
        if (!skip(fp, head.size)) return false;
    }
    return true;
}

long sizeOf(FILE *fp) {
    if (std::fseek(fp, 0, SEEK_END) != 0) return -1;
    return std::ftell(fp);
}

// Where an in-place save may write: the file's sections, walked from the start, must end
// exactly where its last 4 bytes (the checksum) begin. The fixed tempo then replaces the last
// section when that holds the fixed tempo, else the checksum.
struct Tail {
    long checksumAt = -1; // -1: the sections do not end at the checksum
    long fixbpmAt = -1;   // -1: the last section is not the fixed tempo
};

Tail tailOf(FILE *fp) {
    const long size = sizeOf(fp);
    if (size < kChecksumBytes || std::fseek(fp, 0, SEEK_SET) != 0) return {};
    const long end = size - kChecksumBytes;
    for (long at = 0; at < end;) {
        const songanalysis_section_head head = songanalysis_readSectionHead(fp);
        if (head.size == 0 || end - at - kSectionHeadBytes < static_cast<long>(head.size) ||
            !skip(fp, head.size))
            return {};
        const long next = at + kSectionHeadBytes + static_cast<long>(head.size);
        if (next == end) return {end, std::memcmp(head.name, "fixbpm", 6) == 0 ? at : -1};
        at = next;
    }
    return {};
}

songanalysis_error writeInPlace(FILE *fp, const std::vector<songanalysis_section> &head,
                                const songanalysis_section &fixbpm, const Tail &tail) {
    if (std::fseek(fp, 0, SEEK_SET) != 0 || !songanalysis_writeSections(fp, head) || std::fflush(fp) != 0)
        return SONGANALYSIS_ERROR_FILEERROR;
    // The old fixed tempo (whatever its size) and the old seal go; the new seal is appended
    // after the new fixed tempo.
    const long at = tail.fixbpmAt >= 0 ? tail.fixbpmAt : tail.checksumAt;
    if (ftruncate(fileno(fp), at) != 0) return SONGANALYSIS_ERROR_FILEERROR;
    if (std::fseek(fp, at, SEEK_SET) != 0 || !songanalysis_writeSections(fp, {fixbpm}) ||
        std::fflush(fp) != 0)
        return SONGANALYSIS_ERROR_FILEERROR;
    writeCRC32(fp);
    return std::ferror(fp) != 0 ? SONGANALYSIS_ERROR_FILEERROR : SONGANALYSIS_ERROR_NOERROR;
}

// Copies one section (head and data) from the old file to the new one.
bool copySection(FILE *from, FILE *to, const songanalysis_section_head &head) {
    std::array<u8, kSectionHeadBytes> raw{};
    std::memcpy(raw.data(), head.name, sizeof head.name);
    orv::putLE32(raw.data() + 8, head.size);
    if (std::fwrite(raw.data(), 1, raw.size(), to) != raw.size()) return false;
    std::array<u8, 8192> buffer{};
    for (u32 left = head.size; left > 0;) {
        const size_t n = std::min<size_t>(left, buffer.size());
        if (std::fread(buffer.data(), 1, n, from) != n || std::fwrite(buffer.data(), 1, n, to) != n)
            return false;
        left -= static_cast<u32>(n);
    }
    return true;
}

songanalysis_error rewrite(FILE *old, const char *sarFileName, int folderFd,
                           const std::vector<songanalysis_section> &head, const songanalysis_section &fixbpm) {
    songanalysis_atomicFile out(sarFileName, folderFd);
    if (out.get() == nullptr) return SONGANALYSIS_ERROR_FILEERROR;
    if (!songanalysis_writeSections(out.get(), head) || std::fseek(old, 0, SEEK_SET) != 0)
        return SONGANALYSIS_ERROR_FILEERROR;
    for (;;) {
        const songanalysis_section_head section = songanalysis_readSectionHead(old);
        if (section.size == 0) break;
        const bool ok = songanalysis_isOwnedSection(section) ? skip(old, section.size)
                                                             : copySection(old, out.get(), section);
        // A section that runs past the end: the old file is damaged and stays as it is.
        if (!ok)
            return std::ferror(out.get()) != 0 ? SONGANALYSIS_ERROR_FILEERROR : SONGANALYSIS_ERROR_FILEFORMAT;
    }
    if (!songanalysis_writeSections(out.get(), {fixbpm})) return SONGANALYSIS_ERROR_FILEERROR;
    writeCRC32(out.get());
    if (std::ferror(out.get()) != 0 || !out.commit()) return SONGANALYSIS_ERROR_FILEERROR;
    return SONGANALYSIS_ERROR_NOERROR;
}

} // namespace

songanalysis_error songanalysis_editResultsInPlace(songanalysis_struct *sa, const char *sarFileName,
                                                   int folderFd) {
    std::vector<songanalysis_section> head;
    const songanalysis_error built = songanalysis_headSections(sa, &head);
    const songanalysis_section fixbpm = songanalysis_fixbpmSection(sa);
    orv::UniqueFile f(folderFd >= 0 ? ufopenat(folderFd, orv_name_of(sarFileName).c_str(), "rb+")
                                    : ufopen(sarFileName, "rb+"));
    if (!f) {
        debugmsg("\n sa_saveResults(): Error opening file %s", sarFileName);
        return SONGANALYSIS_ERROR_FILEERROR;
    }
    const Tail tail = tailOf(f.get());
    const songanalysis_error written = tail.checksumAt >= 0 && sameLayout(f.get(), head)
                                           ? writeInPlace(f.get(), head, fixbpm, tail)
                                           : rewrite(f.get(), sarFileName, folderFd, head, fixbpm);
    return written != SONGANALYSIS_ERROR_NOERROR ? written : built;
}
