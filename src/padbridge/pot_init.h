// The control table as padbridge starts: defaults, the control configuration, the channel and
// the preset, in that order.
#pragma once

#include "padbridge/padb_core.h"

#include <string>

// Needs: the resource folder; channel 0 to 15 from the command line, or -1 for none.
// Guarantees: both tables hold their defaults with reset values, then the control configuration
// file's lines; the channel is the one given, else the system configuration's "midi_channel"
// (0 when that names none, with one line saying so); then the preset the system configuration
// names ("midi_preset") is applied.
// Returns: 0; -1 after "error in open <file>" when the control configuration file cannot be
// read (nothing after it is done: the program ends).
int pot_init(padb_core &core, const std::string &resource_dir, int channel);
