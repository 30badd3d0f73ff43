// The test build of deckhost: the unit's module table with puppets (puppet.h) in place of the
// modules the supervisor's tests steer; the system core's own threads stay real.
#pragma once

#include "bgn/bgn_modules.h"

#include <span>
#include <vector>

// Returns: unit's rows in their order, the modules' entry points replaced by the puppets'.
std::vector<bgn_module> puppet_module_table(std::span<const bgn_module> unit);
