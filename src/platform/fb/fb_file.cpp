// The host's file framebuffer: the driver's information is emulated, the file is the pixel
// memory, and each call can be logged, slowed to a vertical-sync clock or made to fail, so the
// renderer above runs unchanged on a desktop and in tests.
#include "platform/fb/fb_backend.h"
#include "platform/fb/fb_fake_options.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr u32 kMaxSide = 4096;

std::mutex pulse_lock;
std::condition_variable pulse_wake;
u64 pulse_count = 0;

s64 nowNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<s64>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Stamps count from the first file framebuffer of the process, so two devices share a clock.
s64 epochNs() {
    static const s64 epoch = nowNs();
    return epoch;
}

class FileFb final : public fb_dev {
  public:
    FileFb(int fd, std::string path, const char *name, fb_fake_options options)
        : fd_(fd), path_(std::move(path)), name_(name), o_(std::move(options)) {
        const bool screen = name_ == "fb0";
        var_.xres = o_.width != 0 ? o_.width : (screen ? 480 : 420);
        var_.yres = o_.height != 0 ? o_.height : (screen ? 272 : 120);
        var_.xres_virtual = var_.xres;
        var_.yres_virtual = var_.yres;
        var_.bits_per_pixel = o_.bpp;
        if (!o_.log.empty()) log_fd_ = open(o_.log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        vsync_epoch_ = epochNs();
        mapInfo();
    }
    ~FileFb() override {
        writeInfo();
        if (info_ != nullptr) munmap(info_, kInfoBytes);
        if (log_fd_ >= 0) close(log_fd_);
        close(fd_);
    }
    bool is_file() const override { return true; }

    int get_var(fb_var_screeninfo *var) override {
        int rc = failing(FB_CALL_GETVAR);
        if (rc == 0) *var = var_;
        log(FB_CALL_GETVAR, rc, "%ux%u virt %ux%u bpp %u", var_.xres, var_.yres, var_.xres_virtual,
            var_.yres_virtual, var_.bits_per_pixel);
        return rc;
    }

    int put_var(fb_var_screeninfo *var) override {
        int rc = failing(FB_CALL_PUTVAR);
        if (rc == 0) {
            if (var->xres == 0 || var->yres == 0 || var->xres > kMaxSide || var->yres > kMaxSide ||
                var->xres_virtual > kMaxSide || var->yres_virtual > kMaxSide) {
                errno = EINVAL;
                rc = -1;
            } else {
                // Like a driver: a virtual size below the visible one is raised to it; the depth is
                // the device's own.
                var_ = *var;
                if (var_.xres_virtual < var_.xres) var_.xres_virtual = var_.xres;
                if (var_.yres_virtual < var_.yres) var_.yres_virtual = var_.yres;
                var_.bits_per_pixel = o_.bpp;
                *var = var_;
            }
        }
        log(FB_CALL_PUTVAR, rc, "%ux%u virt %ux%u", var->xres, var->yres, var->xres_virtual,
            var->yres_virtual);
        if (rc == 0) writeInfo();
        return rc;
    }

    int get_fix(fb_fix_screeninfo *fix) override {
        int rc = failing(FB_CALL_GETFIX);
        const u32 line = lineLength();
        const u32 smem = memSize();
        if (rc == 0) {
            *fix = fb_fix_screeninfo{};
            std::snprintf(fix->id, sizeof fix->id, "file %s", name_.c_str());
            fix->line_length = line;
            fix->smem_len = smem;
        }
        log(FB_CALL_GETFIX, rc, "line_length=%u smem=%u", line, smem);
        return rc;
    }

    int blank(int blank) override {
        int rc = failing(FB_CALL_BLANK);
        if (rc == 0) blanked_ = blank != 0;
        log(FB_CALL_BLANK, rc, "%d", blank);
        if (rc == 0) writeInfo();
        return rc;
    }

    int set_pos(fb_pos *pos) override {
        int rc = failing(FB_CALL_POS);
        log(FB_CALL_POS, rc, "%u %u", pos->x, pos->y);
        return rc;
    }

    int set_2panel(const fb_2panel *p) override {
        int rc = failing(FB_CALL_2PANEL);
        if (rc == 0 && !o_.two_panel) {
            errno = EINVAL;
            rc = -1;
        }
        if (rc == 0) panel_ = *p;
        log(FB_CALL_2PANEL, rc, "en=%d a=%d b=%d", p->enable, p->xoffset[0], p->xoffset[1]);
        if (rc == 0) writeInfo();
        return rc;
    }

    int wait_vsync() override {
        int rc = failing(FB_CALL_VSYNC);
        if (rc == 0) rc = vsyncWait();
        log(FB_CALL_VSYNC, rc, "%s", "");
        return rc;
    }

    void *map(std::size_t len) override {
        int rc = failing(FB_CALL_MMAP);
        void *p = nullptr;
        if (rc == 0) {
            p = mapFile(len);
            if (p == nullptr) rc = -1;
        }
        const int e = errno;
        log(FB_CALL_MMAP, rc, "%zu", len);
        if (rc == 0) writeInfo();
        errno = e;
        return p;
    }

  private:
    u32 lineLength() const { return var_.xres_virtual * ((var_.bits_per_pixel + 7) / 8); }
    u32 memSize() const { return o_.smem != 0 ? o_.smem : lineLength() * var_.yres_virtual; }

    int failing(fb_fake_call call) {
        const u32 n = ++calls_[call];
        for (u32 i = 0; i < o_.fail_count; ++i) {
            if (o_.fail[i].call == call && (o_.fail[i].nth == 0 || o_.fail[i].nth == n)) {
                errno = EIO;
                return -1;
            }
        }
        return 0;
    }

    void *mapFile(std::size_t len) {
        // Like a driver, nothing past the device memory can be mapped.
        if (len == 0 || len > memSize()) {
            errno = EINVAL;
            return nullptr;
        }
        const off_t size = lseek(fd_, 0, SEEK_END);
        if (size < 0) return nullptr;
        if (static_cast<u64>(size) < len && ftruncate(fd_, static_cast<off_t>(len)) != 0) return nullptr;
        void *p = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
        return p == MAP_FAILED ? nullptr : p;
    }

    int vsyncWait() {
        switch (o_.vsync) {
        case fb_vsync_mode::none:
            return 0;
        case fb_vsync_mode::manual: {
            std::unique_lock<std::mutex> lock(pulse_lock);
            const u64 seen = pulse_count;
            if (!pulse_wake.wait_for(lock, std::chrono::milliseconds(200),
                                     [&] { return pulse_count != seen; })) {
                errno = ETIMEDOUT;
                return -1;
            }
            return 0;
        }
        case fb_vsync_mode::period: {
            const s64 period = static_cast<s64>(o_.period_us) * 1000;
            const s64 ticks = (nowNs() - vsync_epoch_) / period + 1;
            const s64 due = vsync_epoch_ + ticks * period;
            timespec t{static_cast<time_t>(due / 1000000000), static_cast<long>(due % 1000000000)};
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
            }
            return 0;
        }
        }
        return 0;
    }

    // One line per call, written whole so that lines of two devices never mix.
    __attribute__((format(printf, 4, 5))) void log(fb_fake_call call, int rc, const char *format, ...) {
        if (log_fd_ < 0) return;
        const int e = errno;
        char args[160];
        va_list ap;
        va_start(ap, format);
        std::vsnprintf(args, sizeof args, format, ap);
        va_end(ap);
        const s64 t = nowNs() - epochNs();
        char line[256];
        const int n = std::snprintf(line, sizeof line, "%lld.%06lld %s %s%s%s rc=%d\n",
                                    static_cast<long long>(t / 1000000000),
                                    static_cast<long long>(t % 1000000000 / 1000), name_.c_str(),
                                    fb_fake_call_name(call), args[0] != '\0' ? " " : "", args, rc);
        if (n > 0) {
            const ssize_t w =
                write(log_fd_, line, static_cast<std::size_t>(n) < sizeof line ? n : sizeof line - 1);
            (void)w;
        }
        errno = e;
    }

    // The emulated device's layout beside the file (PATH.info), so that tools can read the
    // picture while the program runs and after it. The file is mapped once, at a fixed size, and
    // rewritten in place whenever the layout changes: the pan offsets change each frame while a
    // pane scrolls, on the renderer's real-time thread, which must make no system call or
    // allocation for it. Lines are padded with spaces to the file's size; a reader that meets a
    // frame's offsets half written sees them right at its next read.
    static constexpr std::size_t kInfoBytes = 256;

    void mapInfo() {
        const std::string info = path_ + ".info";
        const int fd = open(info.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return;
        if (ftruncate(fd, kInfoBytes) == 0) {
            void *p = mmap(nullptr, kInfoBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (p != MAP_FAILED) info_ = static_cast<char *>(p);
        }
        close(fd);
    }

    void writeInfo() {
        if (info_ == nullptr) return;
        char text[kInfoBytes];
        const int n = std::snprintf(
            text, sizeof text,
            "xres %u\nyres %u\nxres_virtual %u\nyres_virtual %u\nline_length %u\nbits_per_pixel %u\n"
            "two_panel %d %d %d\nblank %d\n",
            var_.xres, var_.yres, var_.xres_virtual, var_.yres_virtual, lineLength(), var_.bits_per_pixel,
            panel_.enable, panel_.xoffset[0], panel_.xoffset[1], blanked_ ? 1 : 0);
        if (n <= 0 || static_cast<std::size_t>(n) >= sizeof text) return;
        std::memset(text + n, ' ', sizeof text - 1 - static_cast<std::size_t>(n));
        text[sizeof text - 1] = '\n';
        if (std::memcmp(info_, text, sizeof text) != 0) std::memcpy(info_, text, sizeof text);
    }

    int fd_;
    std::string path_;
    std::string name_;
    fb_fake_options o_;
    fb_var_screeninfo var_{};
    fb_2panel panel_{};
    bool blanked_ = false;
    char *info_ = nullptr; // the layout beside the file, mapped
    u32 calls_[FB_CALL_COUNT] = {};
    int log_fd_ = -1;
    s64 vsync_epoch_ = 0;
};

} // namespace

fb_dev *fb_file_backend(int fd, const char *path, const char *name, const char *options) {
    fb_fake_options o;
    std::string error;
    if (!fb_fake_parse(options, &o, &error)) {
        std::fprintf(stderr, "FB: DECKHOST_FAKEFB: %s\n", error.c_str());
        close(fd);
        errno = EINVAL;
        return nullptr;
    }
    fb_dev *dev = new (std::nothrow) FileFb(fd, path, name, std::move(o));
    if (dev == nullptr) {
        close(fd);
        errno = ENOMEM;
    }
    return dev;
}

void fb_fake_vsync_pulse() {
    {
        std::lock_guard<std::mutex> lock(pulse_lock);
        ++pulse_count;
    }
    pulse_wake.notify_all();
}
