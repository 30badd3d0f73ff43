// Lines assembled from a named pipe's reads, as the update watcher and the host's event pipes
// take them, from untrusted bytes. The first byte chooses how the stream is cut into reads;
// in the rest, byte 1 followed by a count and a character stands for a run of 64 × count of
// that character (so that small inputs reach over-long lines), and byte 2 for a writer that
// went away (the buffer is cleared). Whatever the cuts, the lines that come out are exactly the
// complete lines of each writer's stream that are not too long, and each announcement read
// from them is the text after its first "update:".
#include "platform/linebuffer.h"
#include "sys/update/update_request.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr char kRun = 1;
constexpr char kWriterGone = 2;
constexpr std::size_t kRunUnit = 64;
// Enough for several over-long lines; more would only slow the runs down.
constexpr std::size_t kMaxStream = 16 * 1024;

void check(bool ok) {
    if (!ok) std::abort();
}

std::string expand(std::string_view in) {
    std::string out;
    for (std::size_t i = 0; i < in.size() && out.size() < kMaxStream; ++i) {
        if (in[i] == kRun && i + 2 < in.size()) {
            out.append(static_cast<unsigned char>(in[i + 1]) * kRunUnit, in[i + 2]);
            i += 2;
        } else {
            out += in[i];
        }
    }
    return out;
}

// The complete lines of one writer's stream that are short enough to be kept.
void expectedLines(std::string_view stream, std::vector<std::string> *lines) {
    for (std::size_t end; (end = stream.find('\n')) != std::string_view::npos;
         stream.remove_prefix(end + 1)) {
        if (end <= platform_line_buffer::kMaxLine) lines->emplace_back(stream.substr(0, end));
    }
}

void checkAnnouncement(const std::string &line) {
    std::string path;
    const bool found = sys_update_parse_line(line, &path);
    const std::string_view text = std::string_view(line).substr(0, line.find('\0'));
    const std::size_t tag = text.find("update:");
    const bool expected = tag != std::string_view::npos && tag + 7 < text.size();
    check(found == expected);
    if (found) check(path == text.substr(tag + 7));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    uint32_t cuts = data[0] * 2654435761u + 1;
    const std::string stream = expand(std::string_view(reinterpret_cast<const char *>(data) + 1, size - 1));

    std::vector<std::string> want;
    std::size_t from = 0;
    for (std::size_t gone; (gone = stream.find(kWriterGone, from)) != std::string::npos; from = gone + 1)
        expectedLines(std::string_view(stream).substr(from, gone - from), &want);
    expectedLines(std::string_view(stream).substr(from), &want);

    platform_line_buffer buffer;
    std::vector<std::string> got;
    std::string line;
    std::size_t at = 0;
    while (at < stream.size()) {
        if (stream[at] == kWriterGone) {
            buffer.clear();
            ++at;
            continue;
        }
        cuts = cuts * 1103515245u + 12345u;
        std::size_t length = 1 + (cuts >> 16) % 1500;
        const std::size_t gone = stream.find(kWriterGone, at);
        if (gone != std::string::npos && gone - at < length) length = gone - at;
        buffer.append(std::string_view(stream).substr(at, length));
        at += length;
        while (buffer.next(&line)) {
            check(line.size() <= platform_line_buffer::kMaxLine);
            checkAnnouncement(line);
            got.push_back(line);
        }
    }
    check(got == want);
    return 0;
}
