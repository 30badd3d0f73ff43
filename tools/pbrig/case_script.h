// A pbrig case script: one command per line, "#" starts a comment. See case_script.cpp for the
// commands.
#pragma once

#include "rig.h"

namespace pbrig {

// Plays the script at path against a fresh rig; failed checks are counted in failures.
// Returns: 0 when the script was played (whatever its checks gave), 2 when the rig could not be
// set up or the script could not be read or holds an unknown command.
int runCaseScript(const Options &opt, const fs::path &path);

} // namespace pbrig
