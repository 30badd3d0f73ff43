// Compressed ID3 frames inflated with a bound. A frame flagged compressed declares what it
// inflates to, and libid3tag allocates that much and TagLib inflates whatever the data gives: a
// frame of a few hundred kilobytes of zlib data holds a gigabyte of zero bytes. The unit keeps a
// few kilobytes of a text frame, so no frame is inflated further than that: the tag readers
// inflate a frame here, at most to its bound, and keep it only when its data ends within it.
#pragma once

#include <cstddef>
#include <vector>

#include <zlib.h>

// The most the unit keeps of a text frame's bytes, inflated or not.
inline constexpr unsigned CNT_ID3_MAX_TEXT_FRAME = 4096;

// One frame's zlib data, fed in pieces, inflated to at most limit bytes.
class CntInflate {
  public:
    enum class State {
        running, // more data may follow
        ended,   // the data ended within the limit: what it inflated to is whole
        past,    // the data inflates past the limit
        damaged, // the data is not zlib data, or needs a dictionary
    };

    // out (when not null) gets what the data inflates to; without it, it is only counted.
    CntInflate(std::size_t limit, std::vector<unsigned char> *out);
    CntInflate(const CntInflate &) = delete;
    CntInflate &operator=(const CntInflate &) = delete;
    ~CntInflate();

    // Inflates n more bytes of data. Returns: the state; once it is no longer running, further
    // data is not looked at.
    State feed(const unsigned char *data, std::size_t n);
    State state() const { return state_; }
    // Returns: the bytes inflated so far (at most limit + 1).
    std::size_t inflated() const { return inflated_; }

  private:
    z_stream stream_{};
    std::size_t limit_;
    std::vector<unsigned char> *out_;
    std::size_t inflated_ = 0;
    State state_ = State::running;
};

// Undoes unsynchronisation a byte at a time: each 0x00 that follows a 0xFF goes.
class CntDeunsync {
  public:
    // Returns: whether byte is kept.
    bool keep(unsigned char byte) {
        if (afterFF_ && byte == 0) {
            afterFF_ = false;
            return false;
        }
        afterFF_ = byte == 0xFF;
        return true;
    }

  private:
    bool afterFF_ = false;
};
