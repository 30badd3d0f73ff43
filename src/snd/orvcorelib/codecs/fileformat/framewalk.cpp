#include "codecs/fileformat/framewalk.h"
#include "codecs/fileformat/streamreader.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <new>

namespace orv::stream {

namespace {

constexpr s32 kBlockBytes = 64 * 1024;
// Bytes that no frame holds, beyond a sixteenth of the frames' own, are more than tags and a
// little damage: random bytes with a false frame header at their start, or a stream that is
// mostly garbage. Such a walk says nothing of the length.
constexpr s64 kJunkAllowance = 4096;

bool mostlyFrames(s64 frameBytes, s64 junk) {
    return junk <= kJunkAllowance + frameBytes / 16;
}

// The file's bytes from a position on, read block by block.
class Window {
  public:
    Window(const file_callback &ops, FILE *f, s64 end) : ops_(ops), f_(f), end_(end) {}
    bool ready() const { return block_ != nullptr; }
    // Returns: kWalkHeaderBytes at pos (zeros past the file's end), or null when nothing could
    // be read there.
    const u8 *at(s64 pos) {
        if (pos < start_ || pos + kWalkHeaderBytes > start_ + length_) {
            if (pos >= end_) return nullptr;
            start_ = pos;
            length_ = readBlock(ops_, f_, pos, block_.get(), kBlockBytes, kWalkHeaderBytes);
            if (length_ <= 0) return nullptr;
        }
        return block_.get() + (pos - start_);
    }

  private:
    const file_callback &ops_;
    FILE *f_;
    s64 end_;
    std::unique_ptr<u8[]> block_{new (std::nothrow) u8[kBlockBytes + kWalkHeaderBytes]};
    s64 start_ = 0;
    s32 length_ = 0;
};

// Returns: whether a frame read accepts starts at pos and ends at end or where another one starts:
// one header alone may be chance, two in a row are the stream. *frame returns the first.
bool frameAt(Window &window, s64 pos, s64 end, HeaderReader read, const u8 *first, FrameHeader *frame) {
    const u8 *head = window.at(pos);
    if (head == nullptr || !read(head, first, frame) || frame->bytes < kWalkHeaderBytes ||
        frame->bytes > end - pos)
        return false;
    const s64 next = pos + frame->bytes;
    if (next == end) return true;
    FrameHeader following;
    head = window.at(next);
    return head != nullptr && read(head, first, &following);
}

} // namespace

bool walkFrames(const file_callback &ops, FILE *f, s64 start, s64 end, HeaderReader read, FrameWalk *out) {
    *out = FrameWalk{};
    Window window(ops, f, end);
    if (!window.ready() || start < 0 || start >= end) return false;
    const u8 *head = window.at(start);
    FrameHeader frame;
    std::array<u8, kWalkHeaderBytes> first{};
    if (head == nullptr || !read(head, head, &frame)) return false;
    std::copy(head, head + kWalkHeaderBytes, first.begin());
    s64 pos = start;
    s64 junk = 0;
    for (;;) {
        out->bytes = pos - start;
        if (pos >= end) {
            out->whole = true;
            return mostlyFrames(out->bytes - junk, junk);
        }
        if (pos - start >= kWalkMaxBytes) return mostlyFrames(out->bytes - junk, junk);
        head = window.at(pos);
        if (head != nullptr && read(head, first.data(), &frame) && frame.bytes >= kWalkHeaderBytes &&
            frame.bytes <= end - pos) {
            pos += frame.bytes;
            out->samples += static_cast<u64>(frame.samples);
            out->frames += 1;
            continue;
        }
        // Junk between frames, a damaged frame, or a tag at the end: the decoder searches on for
        // the next frame, and so does the walk. A frame cut short by the file's end decodes to
        // nothing.
        s64 next = pos + 1;
        while (next < end && next - start < kWalkMaxBytes &&
               !frameAt(window, next, end, read, first.data(), &frame))
            ++next;
        junk += std::min(next, end) - pos;
        if (next >= end) {
            out->bytes = end - start;
            out->whole = true;
            return mostlyFrames(out->bytes - junk, junk);
        }
        pos = next;
    }
}

u64 walkedLength(const FrameWalk &walk, s64 audioBytes) {
    if (walk.whole || walk.bytes <= 0 || audioBytes <= walk.bytes) return walk.samples;
    const double rest = static_cast<double>(audioBytes - walk.bytes) * static_cast<double>(walk.samples) /
                        static_cast<double>(walk.bytes);
    return walk.samples + static_cast<u64>(std::llround(rest));
}

} // namespace orv::stream
