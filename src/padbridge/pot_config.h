// The control configuration file and the preset files that change the control table.
#pragma once

#include "padbridge/padb_core.h"

#include <optional>
#include <string>
#include <string_view>

inline constexpr const char *POT_CONFIG_FILE = "quiloset.midictl.cfg";

// Needs: the text of a control configuration file. Guarantees: each line "idx cf_cc app_cc
// ctl_type data_type add_data add_data2 name" is applied to table 0 (idx 0-71) and table 1
// (idx 21-92); a line whose numbers cannot be read, whose idx fits neither table, or whose
// cf_cc (-1: not given) or app_cc lies outside 0-127 is refused and reading goes on. Ends with
// pot_check_relative_outputs.
void pot_apply_config(padb_core &core, std::string_view text);

// Needs: the resource folder. Returns: 0, or -1 after printing "error in open %s" when the
// control configuration file cannot be read (the table then keeps its defaults).
int pot_read_config(padb_core &core, const std::string &resource_dir);

// Guarantees: a relative input configured with an absolute output gets the relative output
// (type 1, zoom 1); one warning line names every entry so changed.
void pot_check_relative_outputs(padb_core &core);

// Returns: the idx of the first line of the configuration text that is not skipped and holds
// name, compared case-blind as plain text: its first blank-separated field, up to 7
// characters, read as a number; nothing when no line holds it or the field is not a number.
std::optional<int> pot_find_preset_index(std::string_view config_text, std::string_view name);

// Needs: a preset file's text ("name app_cc" lines) and the configuration text to look names
// up in. Guarantees: each named entry gets app_cc as a configuration line with cf_cc -1 would
// give it; lines with unreadable numbers, an app_cc outside 0-127 or an unknown name change
// nothing.
void pot_apply_preset(padb_core &core, std::string_view preset_text, std::string_view config_text);

// Needs: the resource folder and the "midi_preset" value of the system configuration.
// Guarantees: an empty value does nothing; otherwise the preset file "<config>N.txt.ok" is
// applied when it exists.
void pot_read_preset(padb_core &core, const std::string &resource_dir, std::string_view preset);
