// Helpers shared by the controller's source files: ranges, page lookup and state changes,
// the chain walk, the read window, logging and the assertion reporter.
#pragma once

#include "playback/pb_control.h"
#include "orvsys/orvfixed.h"
#include "playback/pb_log.h"

#include <array>

// A number argument from any integer or enumeration.
template <typename T>
constexpr s64 pb_n(T v) {
    return static_cast<s64>(v);
}

// A line through the timestamp printer: with the verbose switch prefixed by the wall clock.
void pb_log_timed(const char *text);

// True when a throttled print may appear now; the caller ticks the throttle once per call.
inline void pb_throttle_tick(pb_throttle *t) {
    if (t->countdown > 0) --t->countdown;
}
inline bool pb_throttle_allow(pb_throttle *t) {
    if (t->countdown != 0) return false;
    t->countdown = 200;
    return true;
}

// ---- Assertion reporter ----

// Returns cond. A false cond is reported under text (the first failure in the process prints,
// with a dump); the caller decides whether to go on.
bool pb_check(const pb_controller *pb, bool cond, const char *text, int line);
#define PB_CHECK(pb, cond, text) pb_check((pb), static_cast<bool>(cond), (text), __LINE__)
#define PB_FAIL(pb) pb_check((pb), false, "0", __LINE__)

const char *pb_decode_state_name(int s);
const char *pb_jump_state_name(int s);
const char *pb_buffer_state_name(int s);

// ---- Ranges (ends computed in 64 bits: no range end ever wraps) ----

constexpr s64 range_start(const range &r) {
    return r.start;
}
constexpr s64 range_end(const range &r) {
    return s64{r.start} + r.len;
}
constexpr bool point_in_range(s64 p, const range &r) {
    return p >= range_start(r) && p < range_end(r);
}
constexpr bool ranges_overlap(s64 a_start, s64 a_end, s64 b_start, s64 b_end) {
    return (a_start > b_start ? a_start : b_start) < (a_end < b_end ? a_end : b_end);
}
constexpr bool range_overlap(const range &a, const range &b) {
    return ranges_overlap(range_start(a), range_end(a), range_start(b), range_end(b));
}
constexpr bool range_contiguous(const range &first, const range &second) {
    return range_end(first) == range_start(second);
}
// Frames behind and ahead of point: (-1, -1) outside, (len, 0) at the end.
struct range_split_t {
    s64 behind;
    s64 ahead;
};
constexpr range_split_t range_split(const range &r, s64 point) {
    if (point_in_range(point, r)) return {point - range_start(r), range_end(r) - point};
    if (point == range_end(r)) return {r.len, 0};
    return {-1, -1};
}
// A range from 64-bit bounds, cut to the u32 time line.
constexpr range range_make(s64 start, s64 len) {
    if (start < 0) {
        len += start;
        start = 0;
    }
    if (start > 0xFFFFFFFF) start = 0xFFFFFFFF;
    if (len < 0) len = 0;
    if (start + len > 0xFFFFFFFF) len = 0xFFFFFFFF - start;
    return {static_cast<u32>(start), static_cast<u32>(len)};
}
constexpr s64 clamp64(s64 v, s64 lo, s64 hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}
constexpr int signum(s64 v) {
    return (v > 0) - (v < 0);
}

// ---- Pages ----

// The page whose range holds f (f - 1 when dir < 0; none for f 0 then), skipping empty
// pages; null when none does.
pb_page *page_from_vpos(const pb_controller *pb, s64 f, int dir);
// The page at a link, or null (reported) when the link lies outside the page array.
pb_page *page_at_link(const pb_controller *pb, u32 idx);
// Every page state change goes through here (preconditions reported, see the table in
// pb_pages.cpp).
void page_change_state(pb_controller *pb, pb_page *page, pb_page_state new_state);
void page_unlink(pb_controller *pb, pb_page *page);
// Reports a walk that ran longer than the page array (a cycle of links), throttled.
void pb_report_circular(pb_controller *pb, const pb_page *page, int dir);

// The virtual frame of a file frame offset of the song (0 before the song start).
s64 vframe_from_file(const pb_controller *pb, u32 pos);
// The first frame of the page-aligned window of four pages around virtual frame p.
s64 trigger_window_start(const pb_controller *pb, s64 p);
constexpr bool trigger_is_set(const pb_trigger &t) {
    return t.vsong.len != 0;
}

// The chain walk from vpos_start in direction dir: links adjoining USED, CACHE and DROPPED
// pages into one chain and visits it from its start. Returns 0, or -1 when no usable page
// holds the start (visit called with null when none holds it at all).
using pb_visit_fn = void (*)(pb_controller *pb, const pb_page *page, void *data);
int walk_pages(pb_controller *pb, s64 vpos_start, int dir, pb_visit_fn visit, void *data);
void visitor_chain_length(pb_controller *pb, const pb_page *page, void *data);
// vactive from a walk in the direction of speed.
void pb_rebuild_vactive(pb_controller *pb);

// The read window of this period: [*start, *start + *len).
void pb_frame_calculate(const pb_controller *pb, s64 *start, s64 *len);
void jump_state_machine(pb_controller *pb);
