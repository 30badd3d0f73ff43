// An MP3 file's ID3 tag opened with bounded memory. libid3tag keeps every frame of a tag, and
// every text as 32-bit characters: a stranger's file with a 20 MB title would cost the unit some
// 100 MB to read a title the screen shows 255 bytes of. A tag whose frames the library reads are
// larger than those need is read through a filter: only the frames the library reads are kept,
// each text frame cut to a few kilobytes, a picture only when asked for and when it is at most
// CNT_MAX_PICTURE_BYTES. Other tags go to libid3tag as they are.
#pragma once

#include <id3tag.h>

#include <memory>

// A tag and what owns it (the file, or the filtered copy).
class CntId3Tag {
  public:
    CntId3Tag() = default;
    CntId3Tag(const CntId3Tag &) = delete;
    CntId3Tag &operator=(const CntId3Tag &) = delete;
    CntId3Tag(CntId3Tag &&other) noexcept;
    CntId3Tag &operator=(CntId3Tag &&other) noexcept;
    ~CntId3Tag();

    // Returns: the tag, or null when the file had none that could be read.
    const id3_tag *get() const { return tag_; }
    explicit operator bool() const { return tag_ != nullptr; }

  private:
    friend CntId3Tag cnt_id3_open_tag(const char *path, bool with_picture);
    void reset();
    id3_file *file_ = nullptr;
    id3_tag *parsed_ = nullptr;
    const id3_tag *tag_ = nullptr;
};

// Returns: the file's ID3 tag (empty when it cannot be opened); the picture frame only with
// with_picture, when the tag had to be filtered.
CntId3Tag cnt_id3_open_tag(const char *path, bool with_picture);

// The most a text frame keeps of its bytes when the tag is filtered.
inline constexpr unsigned CNT_ID3_MAX_TEXT_FRAME = 4096;
