// The unit's modules and the program's entry. A real module replaces its stand-in by linking
// in place of it; a new module is one row here and one include.
#include "bgn/bgn_modules.h"

#include "bak/bak.h"
#include "bgn/bgn.h"
#include "db/db.h"
#include "dek/dek.h"
#include "lcd/lcd.h"
#include "ply/ply.h"
#include "snd/snd.h"
#include "sys/hotplug/hotplug.h"
#include "sys/msg/msgvocab.h"
#include "sys/update/update.h"

namespace {

// Adapters for entry points that cannot fail or return nothing.
template <void (*F)()> int started() {
    F();
    return 0;
}
template <int (*F)()> void stopped() {
    F();
}
int nothingToStart() {
    return 0;
}

constexpr bgn_module kModules[] = {
    // The players the hot-plug listener mounted stay mounted until the library, the last to
    // read them, has ended: this row is torn down after every other.
    {"mounts", -1, nothingToStart, udev_release_devices, nullptr, nullptr},
    {"db", -1, db_init, db_destroy, "DB Init failed, exiting.", nullptr},
    {"udev", MODULE_DB, started<udev_listener_init>, udev_listener_destroy, nullptr, nullptr},
    {"update", -1, started<sys_update_init>, sys_update_destroy, nullptr, nullptr},
    {"lcd", -1, lcd_init, nullptr, "LCD Init failed, exiting.", lcd_get_midi_channel},
    {"snd", -1, snd_init, stopped<snd_destroy>, "SND Init failed, exiting.", nullptr},
    {"ply", -1, ply_init, nullptr, nullptr, nullptr},
    {"demo", MODULE_LCD, started<db_demo_content_init>, nullptr, nullptr, nullptr},
    {"dek", -1, dek_init, nullptr, nullptr, nullptr},
    {"bak", -1, bak_init, nullptr, "BAK Init failed, exiting.", nullptr},
};

} // namespace

std::span<const bgn_module> bgn_module_table() {
    return kModules;
}

int main_c(int argc, char **argv) {
    return bgn_run(argc, argv, kModules);
}
