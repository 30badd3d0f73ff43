// The modules deckhost starts, in start order. Each row is all the supervisor knows of a
// module: adding one is a row in bgn_modules.cpp and an include of the module's own header.
#pragma once

#include <cstddef>
#include <span>

struct bgn_module {
    const char *name;
    // The ModuleCode whose ready bit the start-up waits for before this row starts, or -1.
    int after_ready;
    // Starts the module. Returns: 0 when it runs. Anything else is a failure when failure_text
    // is set; rows without one fail by ending the program themselves.
    int (*init)();
    // Stops the module after it has reported its end (or the shutdown was forced); null when
    // nothing is left to stop. Rows are torn down in reverse start order.
    void (*destroy)();
    // Printed (with a line end) when init fails; the start-up then ends the modules already
    // running and the program exits with code 99.
    const char *failure_text;
    // The MIDI channel of controller mode, for the exit code that launches it; null for every
    // row but the one module that holds it.
    int (*midi_channel)();
};

// Returns: the unit's modules in start order.
std::span<const bgn_module> bgn_module_table();

// Needs: argv as main got it; modules in start order (bgn_module_table, or a test build's own).
// Returns: the exit code of the program, as main_c.
int bgn_run(int argc, char **argv, std::span<const bgn_module> modules);
