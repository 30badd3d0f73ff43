/*
 * Writes a brightness as one decimal line to the backlight file, picking the path anew on each
 * call from the environment, the board or the host folder.
 */
#include "lcd/shell/lcd_backlight.h"

#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

std::string lcd_backlight_path() {
    if (const char *env = std::getenv("DECKHOST_BACKLIGHT"); env && *env) return env;
    if (platform_is_board()) return "/sys/class/backlight/mxc_ipu_bl.0/brightness";
    return std::string(platform_host_dir()) + "/backlight";
}

void lcd_backlight_set(int value) {
    const std::string path = lcd_backlight_path();
    // O_TRUNC drops a longer old value, so 255 then 20 leaves "20\n"; O_NOFOLLOW refuses a link at
    // the path.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return;
    char line[16];
    const int n = std::snprintf(line, sizeof line, "%i\n", value);
    if (write(fd, line, static_cast<size_t>(n)) != n) std::fprintf(stderr, "LCD: backlight write failed\n");
    close(fd);
}
