// The unit's back end: every call is the driver's request on the device.
#include "platform/fb/fb_backend.h"

#include <new>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// DeviceFb turns each fb_dev call into a single ioctl or mmap on the descriptor it owns, so return
// values and errno come straight from the driver. is_file reports false, which lets callers tell
// it apart from the file back end.
class DeviceFb final : public fb_dev {
  public:
    explicit DeviceFb(int fd) : fd_(fd) {}
    // The object owns the descriptor and closes it only here, once, when it is destroyed.
    ~DeviceFb() override { close(fd_); }
    bool is_file() const override { return false; }
    int get_var(fb_var_screeninfo *var) override { return ioctl(fd_, FB_REQ_GET_VSCREENINFO, var); }
    int put_var(fb_var_screeninfo *var) override { return ioctl(fd_, FB_REQ_PUT_VSCREENINFO, var); }
    int get_fix(fb_fix_screeninfo *fix) override { return ioctl(fd_, FB_REQ_GET_FSCREENINFO, fix); }
    int blank(int blank) override { return ioctl(fd_, FB_REQ_BLANK, blank); }
    int set_pos(fb_pos *pos) override { return ioctl(fd_, FB_REQ_SET_POS, pos); }
    int set_2panel(const fb_2panel *panel) override { return ioctl(fd_, FB_REQ_2PANEL, panel); }
    int wait_vsync() override {
        int zero = 0;
        return ioctl(fd_, FB_REQ_WAIT_VSYNC, &zero);
    }
    void *map(std::size_t len) override {
        // The mapping is shared and starts at offset 0, so pixel writes reach the device memory.
        // MAP_FAILED becomes null so callers test a single value, and errno stays as mmap left it.
        void *p = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
        return p == MAP_FAILED ? nullptr : p;
    }

  private:
    int fd_;
};

} // namespace

fb_dev *fb_device_backend(int fd) {
    // With nothrow new, a failed allocation returns null instead of throwing.
    return new (std::nothrow) DeviceFb(fd);
}
