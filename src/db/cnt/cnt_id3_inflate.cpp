#include "db/cnt/cnt_id3_inflate.h"

#include <algorithm>
#include <array>

CntInflate::CntInflate(std::size_t limit, std::vector<unsigned char> *out) : limit_(limit), out_(out) {
    if (inflateInit(&stream_) != Z_OK) state_ = State::damaged;
}

CntInflate::~CntInflate() {
    inflateEnd(&stream_);
}

CntInflate::State CntInflate::feed(const unsigned char *data, std::size_t n) {
    // A piece at a time: the stream's counts are 32 bits wide.
    while (state_ == State::running && n > 0) {
        const std::size_t piece = std::min<std::size_t>(n, 1u << 20);
        stream_.next_in = const_cast<unsigned char *>(data);
        stream_.avail_in = static_cast<uInt>(piece);
        for (;;) {
            // One byte past the limit tells data that goes on from data that ends there.
            std::array<unsigned char, 4096> room;
            const std::size_t room_left = limit_ + 1 - inflated_;
            stream_.next_out = room.data();
            stream_.avail_out = static_cast<uInt>(std::min(room.size(), room_left));
            const uInt had_in = stream_.avail_in, had_out = stream_.avail_out;
            const int rc = inflate(&stream_, Z_NO_FLUSH);
            const std::size_t made = had_out - stream_.avail_out;
            if (out_ != nullptr) out_->insert(out_->end(), room.data(), room.data() + made);
            inflated_ += made;
            if (inflated_ > limit_) {
                state_ = State::past;
            } else if (rc == Z_STREAM_END) {
                state_ = State::ended;
            } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
                state_ = State::damaged;
            }
            if (state_ != State::running) break;
            // All of this piece taken, or nothing more comes of it: the next piece is wanted.
            if (stream_.avail_in == 0 || (stream_.avail_in == had_in && made == 0)) break;
        }
        data += piece;
        n -= piece;
    }
    return state_;
}
