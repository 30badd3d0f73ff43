/*
 * Parses update-pipe announcement lines and keeps the table of offered files. add hands out
 * nonzero numbers that wrap, reusing a free slot or evicting the oldest offer; take returns an
 * offer's path and frees its slot once answered.
 */
#include "sys/update/update_request.h"

#include <cstdint>

namespace {

constexpr std::string_view kTag = "update:";

} // namespace

bool sys_update_parse_line(std::string_view line, std::string *path) {
    // Text from the first NUL on is dropped, so "update:a\0b" yields "a".
    line = line.substr(0, line.find('\0'));
    const std::size_t tag = line.find(kTag);
    if (tag == std::string_view::npos || tag + kTag.size() == line.size()) return false;
    path->assign(line.substr(tag + kTag.size()));
    return true;
}

u32 sys_update_offers::add(const std::string &path) {
    Offer *slot = &offers_[0];
    for (Offer &offer : offers_) {
        if (offer.number == 0) {
            slot = &offer;
            break;
        }
        // The oldest offer lies furthest behind the next number (counted modulo 2^32).
        if (offer.number - next_ < slot->number - next_) slot = &offer;
    }
    slot->number = next_;
    slot->path = path;
    // Wraps from UINT32_MAX to 1, never 0, because 0 marks a free slot.
    next_ = next_ == UINT32_MAX ? 1 : next_ + 1;
    return slot->number;
}

bool sys_update_offers::pending(const std::string &path) const {
    for (const Offer &offer : offers_)
        if (offer.number != 0 && offer.path == path) return true;
    return false;
}

bool sys_update_offers::take(u32 number, std::string *path) {
    // 0 marks free slots, so it must never match one.
    if (number == 0) return false;
    for (Offer &offer : offers_) {
        if (offer.number != number) continue;
        *path = std::move(offer.path);
        offer = Offer{};
        return true;
    }
    return false;
}
