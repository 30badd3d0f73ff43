// The roots of the drives being set up or in use, by drive slot: the library thread writes a
// slot when it starts a drive's set-up and clears it when the drive leaves; the path functions
// of every thread read it before they ask the local database. Readers get copies, so a slot
// may change under them without harm. A drive's mount point is registered with the core
// library's confined open (orv_drive_roots_add) for as long as its slot holds it, so every file
// below it that the process opens by path is opened on the drive only.
#pragma once

#include "orvsys/orvint.h"

#include <string>

inline constexpr int DB_ROOT_CACHE_SLOTS = 100;

// Needs: slot in 0..99 (others are ignored); dev_id not 0.
// Stores the drive's mount point and root folder in the slot and registers the mount point (the
// one the slot held before is let go).
void db_root_cache_set(int slot, u32 dev_id, const char *device_root, const char *root_folder);

// Empties the slot and lets its mount point go (others are ignored).
void db_root_cache_clear(int slot);

// Returns: a copy of the mount point / root folder of drive dev_id from the first slot that
// holds it; empty when none does (or dev_id is 0).
std::string db_get_cached_device_root(u32 dev_id);
std::string db_get_cached_root_folder(u32 dev_id);
