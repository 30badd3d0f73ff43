// dbtorture: a fixed workload through the library, and the checker of what must survive its
// interruption at any point. Shared by the workload (dbtorture.cpp) and the checker
// (dbtorture_check.cpp).
#pragma once

#include "orvsys/orvint.h"

#include <string>

// A work folder: WORK/app holds local.db, WORK/drive1 a drive of generated files (made before
// the run), WORK/drive2 the drive database the workload generates.
struct TortureDirs {
    std::string work;
    std::string app() const { return work + "/app"; }
    std::string drive(u32 d) const { return work + "/drive" + std::to_string(d); }
};

// The drives' identities as the unit would see them (id string and label).
std::string torture_drive_uuid(u32 drive);
std::string torture_drive_label(u32 drive);

// The library's start as its thread runs it: the local database checked (made or upgraded),
// the play queue saved as the setlist and emptied, every drive forgotten (songs stay).
// Returns: true when every step succeeded.
bool torture_start_library();

// A drive arriving at ROOT, set up as its set-up thread does it: the local row found by id string
// (or made), the folders, the drive database checked or made, the scan, the merge of the new
// entries, the analysis switch and the status "in use". Returns: the drive id, 0 on a failure
// (printed).
u32 torture_arrive(const std::string &root, u32 drive);

// Runs the checker on dirs with the oracle file (may be empty: no oracle). Prints one line per
// failed property and "ok" when all hold. Returns: the exit status (0 ok, 1 failures).
int torture_check(const TortureDirs &dirs, const std::string &oracle_path);
