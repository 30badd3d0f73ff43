// Faults in one file for whole-run tests of the driver. The driver makes its decoders itself,
// so the faults come through the core library's file opener, which this test program replaces:
// it opens files as the real one does and, for the file named in the active plan, can fail one
// of its opens or count the reads made from it and raise a quit flag after a number of them; a
// file written under a name of the plan can meet a full drive.
#pragma once

#include <string>

namespace drivertest {

struct FileFaults {
    std::string path;        // the one file the plan acts on
    int failingOpen = 0;     // that file's open which fails (1 = the first); 0 for none
    int readsBeforeQuit = 0; // its reads after which *quit becomes 1; 0 for never
    // A file opened for writing whose path ends in this writes to a full drive (/dev/full).
    std::string fullEnding;
    volatile int *quit = nullptr;
    int opens = 0; // that file's opens so far, failed ones included
};

// Makes `plan` the active plan (null: every open is a plain one). The plan must outlive every
// file opened under it.
void setFileFaults(FileFaults *plan);

} // namespace drivertest
