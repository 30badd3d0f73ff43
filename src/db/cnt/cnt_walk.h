// A cheap look at a song file's container before TagLib reads it. TagLib recurses once per
// nested MP4 atom and ID3 chapter frame, keeps one entry per RIFF/AIFF chunk and FLAC block, and
// reads each tag item whole into memory, whatever size its header declares: a small crafted file
// (a sparse one costs nothing on the drive) runs the reading thread off its stack or takes
// gigabytes. The walk reads only headers, the way TagLib will, counts what TagLib would build and
// adds up the bytes of the items it would read whole; a file past the bounds is refused before
// TagLib sees it.
#pragma once

#include "orvsys/orvint.h"

#include <cstddef>
#include <memory>
#include <vector>

// The bounds sit far above any real file. An MP4 nests some 8 atoms deep (moov/trak/mdia/minf/
// stbl/stsd/mp4a/esds) and a tagged ID3 chapter 2 frames deep; a fragmented MP4 of two hours
// holds some 40,000 atoms; a WAV or AIFF a dozen chunks; a FLAC file a dozen metadata blocks, a
// few dozen with pictures; a podcast's chapters a few thousand ID3 frames.
inline constexpr unsigned CNT_WALK_MAX_DEPTH = 32;
inline constexpr u32 CNT_WALK_MAX_ATOMS = 60000;
inline constexpr u32 CNT_WALK_MAX_CHUNKS = 10000;
inline constexpr u32 CNT_WALK_MAX_BLOCKS = 10000;
inline constexpr u32 CNT_WALK_MAX_FRAMES = 20000;
// Unsynchronised ID3 data is decoded to be walked; no more than this in all for one file (a tag
// that would need more is refused: unsynchronisation has long gone out of use, and a picture of
// several megabytes in such a tag is rarer still).
inline constexpr std::size_t CNT_WALK_MAX_DECODED = 8u << 20;
// What TagLib reads whole, in bytes: one item (a FLAC metadata block, a RIFF or AIFF chunk it
// reads, "LIST", "fmt " and "ID3 " among them, an ID3 tag, an MP4 atom below "ilst" or one of the
// atoms the audio properties come from) and all of a file's items together. TagLib holds up to
// five times an item's bytes while it converts it; a cover of 4,000,000 bytes, the largest the
// unit shows, fits several times over, as does the largest FLAC block (16 MB less a byte).
inline constexpr u64 CNT_WALK_MAX_ITEM_BYTES = 16u << 20;
inline constexpr u64 CNT_WALK_MAX_TAG_BYTES = 32u << 20;

// The stack of a thread that reads tags (the drive set-up thread). A file at the bounds above
// takes under 25 KB of it to read (measured with the ID3 chapters of a WAV, the deepest; an MP4
// at the depth bound takes 11 KB; under AddressSanitizer 57 and 14 KB of four times the stack);
// SQLite and the scan need the rest.
inline constexpr std::size_t CNT_TAG_READER_STACK = 512u << 10;

enum class CntWalk {
    ok,        // within the bounds (or nothing TagLib could read further)
    too_deep,  // nests past CNT_WALK_MAX_DEPTH
    too_many,  // more atoms, chunks, blocks or frames than their bound
    too_large, // an item TagLib reads whole, or all of them, above their bound in bytes
    hidden,    // what the walk cannot see into: a compressed chapter frame, more than it may decode,
               // a format it does not know, a file that is not a regular one
};

// Returns: the text a refused song is listed with ("" for ok).
const char *cnt_walk_text(CntWalk result);

// A compressed ID3 frame TagLib would inflate past what the unit keeps of a frame
// (CNT_ID3_MAX_TEXT_FRAME), or whose data does not end within the frame (TagLib inflates on into
// the frames after it): TagLib is shown its flag byte with the encryption flag set, and keeps an
// encrypted frame's bytes as they stand, inflating nothing. The tag's other frames still read.
struct CntWalkMark {
    u64 offset;          // of the frame's second flag byte in the file
    unsigned char value; // what TagLib is shown there
    char frame[5];       // the frame's id, for the line that says it was not read
};
using CntWalkMarks = std::vector<CntWalkMark>;

// Bytes the walk reads: a file through a window of headers, or a buffer in memory.
class CntWalkSource {
  public:
    virtual ~CntWalkSource() = default;
    // Copies up to n bytes from offset into out. Returns: how many (fewer at the end or on an
    // error, as TagLib sees a short read).
    virtual std::size_t read(u64 offset, unsigned char *out, std::size_t n) = 0;
    virtual u64 size() const = 0;
};

// Needs: a descriptor open for reading (still owned by the caller) and the file's size.
// Returns: a source reading the file through a small window; never the whole file.
std::unique_ptr<CntWalkSource> cnt_walk_file_source(int fd, u64 size);

// Returns: a source over data (not copied; it must outlive the source).
std::unique_ptr<CntWalkSource> cnt_walk_bytes_source(const unsigned char *data, std::size_t size);

// The walks, each as TagLib reads that container from the start of source. With marks, the ID3
// tags' compressed frames are looked into as TagLib will inflate them: those past the bound get a
// mark, the others count what they inflate to among the bytes TagLib reads whole; a frame that
// cannot be marked (inside a chapter decoded on its own) makes the tag too_large.
CntWalk cnt_walk_mp4(CntWalkSource &source);
// big_endian: AIFF ("FORM"); else RIFF/WAV. The ID3 tag of an "ID3 "/"id3 " chunk is walked too.
CntWalk cnt_walk_riff(CntWalkSource &source, bool big_endian, CntWalkMarks *marks = nullptr);
// A FLAC file, with the ID3 tag some taggers put before it.
CntWalk cnt_walk_flac(CntWalkSource &source, CntWalkMarks *marks = nullptr);
// The ID3v2 tag whose header is at offset; magic: the header must start with "ID3" (a tag at the
// start of a file), else it is read as TagLib reads a chunk's tag, whatever its first bytes.
// bytes (when not null) gets what TagLib reads of the tag whole: its header and declared size,
// within the file (0 for no tag), and with marks what its compressed frames inflate to. The tag's
// size is not bounded here: libid3tag's reader bounds its own (cnt_id3_bounded.h); the
// containers TagLib reads bound it as one of their items.
CntWalk cnt_walk_id3(CntWalkSource &source, u64 offset, bool magic, u64 *bytes = nullptr,
                     CntWalkMarks *marks = nullptr);

// What a walk adds up of the items TagLib will read whole.
class CntWalkBytes {
  public:
    // Returns: false when an item of size bytes, or all items so far with it, pass their bound.
    bool add(u64 size) {
        if (size > CNT_WALK_MAX_ITEM_BYTES) return false;
        total_ += size;
        return total_ <= CNT_WALK_MAX_TAG_BYTES;
    }

  private:
    u64 total_ = 0;
};

// Walks the open file fd (still owned by the caller) as the reader of format ("MP4", "WAV",
// "AIFF", "FLAC", "MP3") reads it. Any other format (or none) is hidden: no file reaches TagLib
// unwalked; so is a file that is no regular one. marks: as the walks above, for a file TagLib is
// to read.
CntWalk cnt_walk_song_fd(int fd, const char *format, CntWalkMarks *marks = nullptr);

// cnt_walk_song_fd of the file at path, opened as the tag readers open it (cnt_song_file.h): a
// file the drive's open refuses is hidden; one that cannot be opened otherwise is ok, and the
// reader then reports it.
CntWalk cnt_walk_song_file(const char *path, const char *format);
