/*
 * platform_line_buffer keeps received bytes in pending_, where start_ marks the first line not yet
 * taken. append compacts the buffer and adds bytes, next hands out complete lines, and clear
 * resets everything. An over-long part line is cut off in append, and dropping_ carries the
 * discard on to its line end.
 */
#include "platform/linebuffer.h"

void platform_line_buffer::compact() {
    pending_.erase(0, start_);
    start_ = 0;
}

void platform_line_buffer::append(std::string_view bytes) {
    if (dropping_) {
        const std::size_t end = bytes.find('\n');
        // While dropping, everything up to and including the next line end belongs to the
        // over-long line. A piece with no line end is discarded whole.
        if (end == std::string_view::npos) return;
        dropping_ = false;
        bytes.remove_prefix(end + 1);
    }
    compact();
    pending_.append(bytes);
    // A part line already too long is never taken: it goes now, not when its line end comes.
    const std::size_t last_end = pending_.rfind('\n');
    const std::size_t part = last_end == std::string::npos ? 0 : last_end + 1;
    // Only the tail after the last line end is measured. A 4097-byte tail is cut off, while
    // complete lines already held are left for next to judge.
    if (pending_.size() - part > kMaxLine) {
        pending_.resize(part);
        dropping_ = true;
    }
}

bool platform_line_buffer::next(std::string *line) {
    for (;;) {
        const std::size_t end = pending_.find('\n', start_);
        if (end == std::string::npos) return false;
        const std::size_t begin = start_;
        start_ = end + 1;
        // A complete line longer than kMaxLine can arrive within one append. It is skipped here,
        // and the loop moves on to the following line.
        if (end - begin <= kMaxLine) {
            line->assign(pending_, begin, end - begin);
            return true;
        }
    }
}

void platform_line_buffer::clear() {
    pending_.clear();
    start_ = 0;
    dropping_ = false;
}
