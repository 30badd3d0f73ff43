// The handle's calls and the choice of back end.
#include "platform/fb/fb_backend.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

fb_dev *fb_open(const char *path, const char *name) {
    // O_CLOEXEC keeps the descriptor out of programs this process starts.
    const int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        // close may change errno, so the fstat error is kept for the caller.
        const int e = errno;
        close(fd);
        errno = e;
        return nullptr;
    }
    if (S_ISREG(st.st_mode)) return fb_file_backend(fd, path, name, std::getenv("DECKHOST_FAKEFB"));
    return fb_device_backend(fd);
}

void fb_close(fb_dev *dev) {
    delete dev;
}

bool fb_is_file(const fb_dev *dev) {
    return dev != nullptr && dev->is_file();
}

namespace {
// Gives every request call the same null handling: -1 with EBADF, as a driver request on a bad
// descriptor would.
template <typename F>
int call(fb_dev *dev, F f) {
    if (dev == nullptr) {
        errno = EBADF;
        return -1;
    }
    return f(dev);
}
} // namespace

int fb_get_var(fb_dev *dev, fb_var_screeninfo *var) {
    return call(dev, [&](fb_dev *d) { return d->get_var(var); });
}
int fb_put_var(fb_dev *dev, fb_var_screeninfo *var) {
    return call(dev, [&](fb_dev *d) { return d->put_var(var); });
}
int fb_get_fix(fb_dev *dev, fb_fix_screeninfo *fix) {
    return call(dev, [&](fb_dev *d) { return d->get_fix(fix); });
}
int fb_blank(fb_dev *dev, int blank) {
    return call(dev, [&](fb_dev *d) { return d->blank(blank); });
}
int fb_set_pos(fb_dev *dev, fb_pos *pos) {
    return call(dev, [&](fb_dev *d) { return d->set_pos(pos); });
}
int fb_set_2panel(fb_dev *dev, const fb_2panel *panel) {
    return call(dev, [&](fb_dev *d) { return d->set_2panel(panel); });
}
int fb_wait_vsync(fb_dev *dev) {
    return call(dev, [&](fb_dev *d) { return d->wait_vsync(); });
}

void *fb_map(fb_dev *dev, std::size_t len) {
    // Null with EBADF, matching the request calls' null handling.
    if (dev == nullptr) {
        errno = EBADF;
        return nullptr;
    }
    return dev->map(len);
}

int fb_unmap(void *addr, std::size_t len) {
    // A null address, as fb_map returns for a null handle, is a no-op returning 0; munmap needs no
    // handle, so this works after fb_close.
    if (addr == nullptr) return 0;
    return munmap(addr, len);
}
