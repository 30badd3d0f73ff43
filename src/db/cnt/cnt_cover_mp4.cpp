// MP4 covers through TagLib's MP4 classes, under taglib_mutex like every other use of TagLib.
#include "db/cnt/cnt_cover.h"
#include "db/cnt/cnt_picture.h"
#include "db/cnt/cnt_song_file.h"
#include "db/cnt/cnt_taglib.h"
#include "db/cnt/cnt_walk.h"

#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>

#include <cstdio>
#include <exception>
#include <vector>

namespace {

// Under taglib_mutex: the first cover of the opened file, copied.
std::vector<unsigned char> mp4CoverOf(const CntSongFile &opened, const char *path) {
    TagLib::MP4::File file(opened.path(), true);
    if (!file.isOpen()) {
        fprintf(stderr, "MP4: Could not open file %s\n", path);
        return {};
    }
    const TagLib::MP4::Tag *tag = file.isValid() ? file.tag() : nullptr;
    if (tag == nullptr) {
        fprintf(stderr, "MP4: File %s is not valid\n", path);
        return {};
    }
    if (!tag->contains("covr")) {
        fprintf(stderr, "MP4: %s does not contain cover art\n", path);
        return {};
    }
    const TagLib::MP4::CoverArtList covers = tag->item("covr").toCoverArtList();
    if (covers.isEmpty()) {
        fprintf(stderr, "MP4: Cover art list for %s is empty\n", path);
        return {};
    }
    const TagLib::ByteVector data = covers.front().data();
    if (data.size() > CNT_MAX_PICTURE_BYTES) {
        fprintf(stderr, "MP4: Cover art in %s is too big >4MB\n", path);
        return {};
    }
    const auto *bytes = reinterpret_cast<const unsigned char *>(data.data());
    return std::vector<unsigned char>(bytes, bytes + data.size());
}

std::vector<unsigned char> mp4Cover(const char *path) {
    // TagLib reads the file opened here, on the drive, not whatever stands at the path.
    const CntSongFile opened(path);
    if (!opened.ok()) {
        fprintf(stderr, "MP4: Could not open file %s\n", path);
        return {};
    }
    if (const CntWalk walked = cnt_walk_song_fd(opened.fd(), "MP4"); walked != CntWalk::ok) {
        fprintf(stderr, "MP4: %s: %s\n", cnt_walk_text(walked), path);
        return {};
    }
    const std::lock_guard<std::mutex> lock(taglib_mutex);
    // Memory that runs out while TagLib reads a stranger's file ends that read, not the unit.
    try {
        return mp4CoverOf(opened, path);
    } catch (const std::exception &failure) {
        fprintf(stderr, "MP4: %s: %s\n", failure.what(), path);
        return {};
    }
}

} // namespace

GdkPixbuf *cnt_get_mp4_album_art(const char *file_path, int width, int height, bool keep_aspect,
                                 GCancellable *cancellable) {
    if (file_path == nullptr) return nullptr;
    const std::vector<unsigned char> cover = mp4Cover(file_path);
    if (cover.empty()) return nullptr;
    GError *error = nullptr;
    GdkPixbuf *pixbuf = cnt_picture_decode(cover.data(), cover.size(), width, height, keep_aspect, cancellable, &error);
    if (pixbuf == nullptr)
        fprintf(stderr, "Couldn't load album art from %s.  Reason: %s\n", file_path,
                error != nullptr ? error->message : "unknown");
    g_clear_error(&error);
    return pixbuf;
}
