// A deck around one playback controller for tests and benchmarks: the engine's per-period
// calls in their order, a fake decoder thread that fills pages with frame-index codes after a
// chosen latency, a reader that reads the period's frames through the controller's buffer
// queries, and a log sink that captures the controller's lines.
#pragma once

#include "playback/pb_control.h"
#include "playback/pb_log.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace pbtest {

inline constexpr u32 kBufferFrames = 0x30000;
inline constexpr u32 kTransLen = 16384;
inline constexpr u32 kDecodeSize = 4096;
inline constexpr u32 kPadding = 0x8000;
inline constexpr u32 kSecond = 44100;

// Buffer contents: file frame F is stored as F + 1, silence as 0.
inline constexpr u32 kSilence = 0;
inline constexpr u32 kPoison = 0xDEADBEEF;
inline constexpr u32 kNever = 0xEEEEEEEE;
constexpr u32 code_of(u32 file_frame) {
    return file_frame + 1;
}

// Captures every line the controller prints while it lives.
class LogCapture {
  public:
    LogCapture() { pb_log_bind(&sink_); }
    ~LogCapture() { pb_log_bind(nullptr); }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    const std::string &text() const { return text_; }
    void clear() { text_.clear(); }
    std::size_t count(const std::string &needle) const {
        std::size_t n = 0;
        for (std::size_t at = text_.find(needle); at != std::string::npos; at = text_.find(needle, at + 1)) ++n;
        return n;
    }

  private:
    static void write(void *ctx, const char *fmt, std::span<const pb_log_arg> args) {
        char line[1024];
        pb_log_format(line, fmt, args);
        static_cast<LogCapture *>(ctx)->text_ += line;
    }
    std::string text_;
    pb_log_sink sink_{&LogCapture::write, this};
};

// Whether text holds pattern somewhere; in pattern '#' stands for one digit and '+' for one
// or more digits.
inline bool contains_pattern(const std::string &text, const std::string &pattern) {
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    for (std::size_t at = 0; at < text.size(); ++at) {
        std::size_t t = at;
        std::size_t p = 0;
        for (; p < pattern.size(); ++p) {
            if (pattern[p] == '#' || pattern[p] == '+') {
                if (t >= text.size() || !digit(text[t])) break;
                ++t;
                while (pattern[p] == '+' && t < text.size() && digit(text[t])) ++t;
            } else {
                if (t >= text.size() || text[t] != pattern[p]) break;
                ++t;
            }
        }
        if (p == pattern.size()) return true;
    }
    return false;
}

// The decoder thread of a deck, run in step with the periods.
struct FakeDecoder {
    std::vector<u32> buffer = std::vector<u32>(kBufferFrames, kNever);
    bool pending = false;
    bool complete = false;
    bool error = false;
    u32 pos = 0;
    u32 trg = 0;
    u32 len = 0;
    int countdown = 0;
    int latency = 0;       // periods between hand-over and completion
    bool fail_next = false; // the next request ends in a decode error
    u32 requests = 0;
    struct Request {
        u32 pos, trg, len;
    };
    std::vector<Request> history; // only while keep_history
    bool keep_history = false;
    bool bad_request = false; // a request outside the main buffer
    bool fill = true;         // false: answers without touching the buffer (benchmarks)

    void start(u32 p, u32 t, u32 l) {
        pending = true;
        complete = false;
        pos = p;
        trg = t;
        len = l;
        countdown = latency;
        ++requests;
        if (keep_history) history.push_back({p, t, l});
        if (u64{t} + l > buffer.size() || l == 0) {
            bad_request = true;
            return;
        }
        // Whatever a reader takes from a page under decode shows up as poison.
        if (fill)
            for (u32 i = 0; i < l; ++i) buffer[t + i] = kPoison;
    }
    // Between two periods.
    void work() {
        if (!pending || complete || error) return;
        if (countdown-- > 0) return;
        if (fail_next) {
            fail_next = false;
            error = true;
            return;
        }
        if (!bad_request && fill) {
            for (u32 i = 0; i < len; ++i) buffer[trg + i] = pos == PB_DECODE_SILENCE ? kSilence : code_of(pos + i);
        }
        complete = true;
    }
};

class Deck {
  public:
    Deck() : pb(pb_controller_new(kBufferFrames, kTransLen, kDecodeSize)) {
        const pb_controller_outputs o{&out.signal,     &out.bpos,       &out.vpos,       &out.speed,
                                      &out.decode_pos, &out.decode_len, &out.decode_trg, &out.msecs_pos,
                                      &out.msecs_len,  &out.pos};
        pb_controller_setOutPtrs(pb, &o);
        pb_controller_event_new_song(pb, 0, 0, true, SEEK_FULL);
    }
    ~Deck() { pb_controller_destroy(pb); }
    Deck(const Deck &) = delete;
    Deck &operator=(const Deck &) = delete;

    void load(u32 len, u32 start = 0, bool allow_jumps = true, pb_seek_mode seek = SEEK_FULL) {
        pb_controller_event_new_song(pb, start, len, allow_jumps, seek);
        stale_lo = stale_hi = 0;
    }

    // The engine's calls for one period: completion, decision, step, hand-over.
    void period() {
        last_step = pb->vpos - out.vpos;
        if (dec.pending && dec.complete && !dec.error) {
            dec.pending = false;
            dec.complete = false;
            pb_controller_event_decoder_done(pb);
        }
        pb_controller_setup_decode(pb);
        pb_controller_process(pb);
        if (!dec.pending && pb->decode_state == DECODE_REQUESTED && hand_over) {
            pb->decode_state = DECODE_PENDING;
            dec.start(out.decode_pos, out.decode_trg, out.decode_len);
        }
        dec.work();
    }
    void run(int periods) {
        for (int i = 0; i < periods; ++i) period();
    }
    // Plays at speed until the buffer is ready. Returns: the periods it took, -1 for never.
    int settle(s64 speed, int max_periods = 200) {
        pb->speed = speed;
        for (int i = 1; i <= max_periods; ++i) {
            period();
            if (pb->buffer_state == BUFFER_READY) return i;
        }
        return -1;
    }

    // The virtual frame of the play position and of a file frame.
    s64 frame() const { return sample_from_fracpos(pb->vpos); }
    u32 vframe(u32 file_frame) const { return pb->padding + file_frame - pb->rsong.start; }

    // What a virtual frame should hold: its song frame, silence in the padding.
    u32 expected(s64 v) const {
        if (v >= pb->vplay.start && v < s64{pb->vplay.start} + pb->vplay.len)
            return code_of(static_cast<u32>(v - pb->padding + pb->rsong.start));
        return kSilence;
    }
    // Frames whose contents are not known: past the song end in the song's last page (the
    // decoder never writes them), and around song ends that a length change moved.
    bool unknown(s64 v) const {
        const s64 end = s64{pb->vplay.start} + pb->vplay.len;
        return (v >= end && (v & ~s64{kDecodeSize - 1}) < end) || (v >= stale_lo && v < stale_hi);
    }
    // A song length change. A shorter song leaves song audio in pages that now hold padding
    // (the deck hears silence there); a longer one has its former padding decoded again.
    void update_length(u32 len) {
        const s64 old_end = s64{pb->vplay.start} + pb->vplay.len;
        pb_controller_event_update_length(pb, len);
        const s64 new_end = s64{pb->vplay.start} + pb->vplay.len;
        if (new_end >= old_end) return;
        const s64 lo = new_end - kDecodeSize;
        const s64 hi = old_end + kDecodeSize;
        stale_lo = stale_hi > stale_lo ? std::min(stale_lo, lo) : lo;
        stale_hi = std::max(stale_hi, hi);
    }

    // Reads the frames the last period passed, as the deck's reader does: buffer position,
    // contiguous room around the ring buffer, stitching. Returns an empty string or the first
    // fault.
    std::string read_period() {
        const s64 step = pb->vpos - out.vpos;
        if (pb->audio_source != SOURCE_MAIN || out.speed == 0 || step == 0) return {};
        s64 n = sample_from_fracpos(step);
        if (n < 0) n = -n;
        if (n == 0) n = 1;
        const s64 f = sample_from_fracpos(out.vpos);
        const int dir = step > 0 ? 1 : -1;
        // The published buffer position maps the play position through the page of its frame
        // (of the frame before it after a backward step); a jump this period maps it forward.
        if (out.bpos != PB_BPOS_NO_AUDIO && dir > 0) {
            const bool back = last_step < 0 && pb->jump_state < JUMP_COMPLETED;
            const s64 b = sample_from_fracpos(out.bpos) - (back ? 1 : 0);
            const s64 v = back ? f - 1 : f;
            if (b < 0 || b >= kBufferFrames) return "published buffer position out of range";
            const u32 got = dec.buffer[static_cast<std::size_t>(b)];
            if (!unknown(v) && got != expected(v))
                return "published buffer position of frame " + std::to_string(v) + " holds " + std::to_string(got);
        }
        s64 frame = dir > 0 ? f : f - 1; // next virtual frame to read
        s64 bpos = pb_controller_bpos_from_vpos(pb, frame * 65536);
        if (bpos < 0) return "no page holds frame " + std::to_string(frame);
        s64 remaining = n;
        s32 room = pb_controller_contig_samples_available(pb, out.vpos, static_cast<s32>(dir * n));
        if (room == 0x7FFFFFFF || room == -0x7FFFFFFF) {
            // The reader fades to silence there: only inside the song is that a fault.
            if (pb->region != REGION_SONG) return {};
            return "unlimited room at frame " + std::to_string(frame);
        }
        u32 blen = static_cast<u32>(room < 0 ? -room : room);
        for (int guard = 0; remaining > 0 && guard < 64; ++guard) {
            const s64 take = remaining < blen ? remaining : blen;
            if (take <= 0) return "reader ran out of chained pages at frame " + std::to_string(frame);
            s64 b = sample_from_fracpos(bpos);
            for (s64 i = 0; i < take; ++i) {
                if (b < 0 || b >= kBufferFrames) return "buffer position out of range";
                const u32 got = dec.buffer[static_cast<std::size_t>(b)];
                if (!unknown(frame) && got != expected(frame)) {
                    char msg[160];
                    std::snprintf(msg, sizeof msg, "frame %lld read %08x at buffer %lld, expected %08x",
                                  static_cast<long long>(frame), got, static_cast<long long>(b), expected(frame));
                    return msg;
                }
                frame += dir;
                // The main buffer is a ring: contiguous room may run over its end.
                if (i + 1 < take) b = (b + dir + kBufferFrames) % kBufferFrames;
            }
            remaining -= take;
            if (remaining == 0) break;
            s64 last = b * 65536 + (bpos & 0xFFFF);
            pb_controller_postprocess_stitch(pb, static_cast<s32>(dir * take), &last, &blen);
            bpos = dir > 0 ? last : last - 65536;
        }
        return remaining == 0 ? std::string{} : "reader did not finish";
    }

    pb_controller *pb;
    pb_output_store out{};
    s64 stale_lo = 0;
    s64 stale_hi = 0;
    s64 last_step = 0; // the step of the period before the last one
    FakeDecoder dec;
    bool hand_over = true;
};

} // namespace pbtest
