// The framebuffer devices as the overlay renderer and the start-up picture use them: the
// standard information and blanking requests, the i.MX overlay position, vertical-sync wait and
// two-pane panning requests, and the shared mapping of the pixel memory.
//
// Two back ends sit behind one handle. A path that names a regular file opens the file back end
// (a host's stand-in: emulated information, the file mapped as the picture, options from
// DECKHOST_FAKEFB, see fb_fake_options.h); anything else opens the device and passes each call
// to the driver. Every call returns as the driver's request would: 0 (or the driver's
// non-negative result), or -1 with errno set.
#pragma once

#include "orvsys/orvint.h"

#include <cstddef>
#include <linux/fb.h>

// The i.MX driver's overlay position record.
struct fb_pos {
    u16 x;
    u16 y;
};
static_assert(sizeof(fb_pos) == 4);

// The i.MX driver's two-pane record: enable, then the pan offsets of the upper and lower pane.
struct fb_2panel {
    s32 enable;
    s32 xoffset[2];
};
static_assert(sizeof(fb_2panel) == 12);

// Request numbers of the unit's driver.
inline constexpr unsigned long FB_REQ_GET_VSCREENINFO = 0x4600;
inline constexpr unsigned long FB_REQ_PUT_VSCREENINFO = 0x4601;
inline constexpr unsigned long FB_REQ_GET_FSCREENINFO = 0x4602;
inline constexpr unsigned long FB_REQ_BLANK = 0x4611;
inline constexpr unsigned long FB_REQ_2PANEL = 0x400C4642;     // _IOW('F', 0x42, 12 bytes)
inline constexpr unsigned long FB_REQ_SET_POS = 0xC0044624;    // _IOWR('F', 0x24, 4 bytes)
inline constexpr unsigned long FB_REQ_WAIT_VSYNC = 0x40044620; // _IOW('F', 0x20, 4 bytes)

struct fb_dev;

// Needs: path not null; name (for log lines, e.g. "fb1") not null.
// Returns: an open handle, or null with errno set (a file back end whose DECKHOST_FAKEFB
// cannot be read gives EINVAL after printing why).
fb_dev *fb_open(const char *path, const char *name);

// Closes the handle (null allowed); a mapping made through it stays valid until fb_unmap.
void fb_close(fb_dev *dev);

// True for the file back end.
bool fb_is_file(const fb_dev *dev);

int fb_get_var(fb_dev *dev, fb_var_screeninfo *var);
int fb_put_var(fb_dev *dev, fb_var_screeninfo *var);
int fb_get_fix(fb_dev *dev, fb_fix_screeninfo *fix);
// blank: 1 blanks (FB_BLANK_NORMAL), 0 unblanks.
int fb_blank(fb_dev *dev, int blank);
int fb_set_pos(fb_dev *dev, fb_pos *pos);
int fb_set_2panel(fb_dev *dev, const fb_2panel *panel);
// Waits for the next vertical sync of this device.
int fb_wait_vsync(fb_dev *dev);

// Maps len bytes from offset 0, read-write and shared. Returns the address, or null with errno.
void *fb_map(fb_dev *dev, std::size_t len);
// Ends a mapping made by fb_map (the handle may be closed already).
int fb_unmap(void *addr, std::size_t len);
