/*
 * Builds the start-up table in a fixed order: defaults, then the configuration that overrides
 * them, then the channel, then the preset, which looks its names up in the configuration. A
 * configuration failure stops before the channel is set.
 */
#include "padbridge/pot_init.h"

#include "padbridge/padb_debug.h"
#include "padbridge/pot_config.h"
#include "padbridge/pot_table.h"
#include "padbridge/sys_cfg.h"

int pot_init(padb_core &core, const std::string &resource_dir, int channel) {
    pot_set_defaults(core);
    if (pot_read_config(core, resource_dir) != 0) return -1;
    if (channel < 0) {
        channel = sys_cfg_channel(sys_cfg_read(resource_dir, "midi_channel", SYS_CFG_SHORT));
        if (channel < 0) {
            // No usable channel would leave the computer's messages unmatched: use the first.
            padb_print(core, "midi channel not set, using 0\n");
            channel = 0;
        }
    }
    padb_set_channel(core, channel);
    pot_read_preset(core, resource_dir, sys_cfg_read(resource_dir, "midi_preset", SYS_CFG_SHORT));
    return 0;
}
