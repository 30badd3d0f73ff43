// An MP3 file's ID3 tags opened with bounded memory and work. libid3tag keeps every frame of a
// tag, every text as 32-bit characters and every empty string of a list on its own, and inflates
// a compressed frame to the size it declares: a stranger's file with a 20 MB title, or a small
// frame that inflates to a gigabyte of zero bytes, would cost the unit gigabytes and minutes to
// read a title the screen shows 255 bytes of. So libid3tag never reads a tag from the file: the
// unit finds the tags where libid3tag looks for them (an ID3v1 tag at the end, an ID3v2 tag at the
// start and those its SEEK frames point to, one appended at the end) and hands it each ID3v2 tag
// rebuilt: only the frames the library reads, the first of each kind, each text frame cut to
// CNT_ID3_MAX_TEXT_FRAME, a picture only when asked for and when it is at most
// CNT_MAX_PICTURE_BYTES; compressed and unsynchronised frames decoded here, a compressed one
// inflated no further than its bound (past it the frame is dropped with a line).
#pragma once

#include "db/cnt/cnt_id3_inflate.h"

#include <id3tag.h>

// The tags of a file, merged as libid3tag merges a file's tags.
class CntId3Tag {
  public:
    CntId3Tag() = default;
    CntId3Tag(const CntId3Tag &) = delete;
    CntId3Tag &operator=(const CntId3Tag &) = delete;
    CntId3Tag(CntId3Tag &&other) noexcept;
    CntId3Tag &operator=(CntId3Tag &&other) noexcept;
    ~CntId3Tag();

    // Returns: the tag, or null when the file could not be opened.
    const id3_tag *get() const { return tag_; }
    explicit operator bool() const { return tag_ != nullptr; }

  private:
    friend CntId3Tag cnt_id3_open_tag(const char *path, bool with_picture);
    id3_tag *tag_ = nullptr;
};

// Returns: the file's ID3 tags (an empty tag for a file without any; empty when the file cannot
// be opened); the picture frame only with with_picture.
CntId3Tag cnt_id3_open_tag(const char *path, bool with_picture);
