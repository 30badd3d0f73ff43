// Hooks for tests only: the tracker defines them, production code never calls them.
#pragma once

#include "orvsys/orvint.h"

// Lets the next `granted` memory allocations of the tracker's life cycle succeed and refuses
// every one after them; a negative count lifts the limit.
void beattracker_refuseAllocationsAfter(s32 granted);
