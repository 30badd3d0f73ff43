// A picture file read through the confined open and decoded from its bytes.
#include "db/cnt/cnt_picture.h"

#include "orvsys/driveopen.h"
#include "orvsys/uniquefd.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Returns: false with *error set when the file is larger than a picture may be or cannot be read.
bool readPicture(int fd, std::vector<unsigned char> *bytes, GError **error) {
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        g_set_error(error, G_IO_ERROR, g_io_error_from_errno(errno), "%s", std::strerror(errno));
        return false;
    }
    if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > CNT_MAX_PICTURE_BYTES) {
        g_set_error(error, G_IO_ERROR, G_IO_ERROR_INVALID_DATA, "no picture of at most %zu bytes",
                    CNT_MAX_PICTURE_BYTES);
        return false;
    }
    // One byte more than its size shows a file that grew while it was read: the decoder then
    // refuses what passes the bound.
    bytes->resize(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t got = 0;
    while (got < bytes->size()) {
        const ssize_t n = read(fd, bytes->data() + got, bytes->size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            g_set_error(error, G_IO_ERROR, g_io_error_from_errno(errno), "%s", std::strerror(errno));
            return false;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    bytes->resize(got);
    return true;
}

} // namespace

GdkPixbuf *cnt_picture_decode_file(const char *path, int width, int height, bool keep_aspect,
                                   GCancellable *cancellable, GError **error) {
    const orv::UniqueFd fd(orv_drive_open_path(path, O_RDONLY));
    if (fd.get() < 0) {
        g_set_error(error, G_IO_ERROR, g_io_error_from_errno(-fd.get()), "%s", orv_drive_refusal(fd.get()));
        return nullptr;
    }
    std::vector<unsigned char> bytes;
    if (!readPicture(fd.get(), &bytes, error)) return nullptr;
    return cnt_picture_decode(bytes.data(), bytes.size(), width, height, keep_aspect, cancellable, error);
}
