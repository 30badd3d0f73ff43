// The two back ends behind an fb_dev handle.
#pragma once

#include "platform/fb/fb.h"

struct fb_dev {
    virtual ~fb_dev() = default;
    virtual bool is_file() const = 0;
    virtual int get_var(fb_var_screeninfo *var) = 0;
    virtual int put_var(fb_var_screeninfo *var) = 0;
    virtual int get_fix(fb_fix_screeninfo *fix) = 0;
    virtual int blank(int blank) = 0;
    virtual int set_pos(fb_pos *pos) = 0;
    virtual int set_2panel(const fb_2panel *panel) = 0;
    virtual int wait_vsync() = 0;
    virtual void *map(std::size_t len) = 0;
};

// Needs: fd an open descriptor of a framebuffer device, owned by the result.
fb_dev *fb_device_backend(int fd);

// Needs: fd an open descriptor of a regular file, owned by the result; options the text of
// DECKHOST_FAKEFB (null for none). Returns null with errno EINVAL on bad options.
fb_dev *fb_file_backend(int fd, const char *path, const char *name, const char *options);
