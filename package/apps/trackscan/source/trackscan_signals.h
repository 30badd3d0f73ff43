// A run of trackscan asked to stop (deckhost's watchdog, a user's Ctrl-C, a closed terminal)
// ends cleanly: the analysis is told to stop, its files written aside are removed, and the
// program then ends by the same signal, so that whoever started it sees why.
#pragma once

// Catches SIGTERM, SIGINT and SIGHUP. Returns: the flag that reads 1 once one of them
// arrived, in the form the analysis takes as its quit flag.
const volatile int *trackscan_catchStopSignals();

// Returns: the signal that asked to stop, 0 for none.
int trackscan_stopSignal();

// Ends the program as the signal's default action does (standard output flushed first).
[[noreturn]] void trackscan_endBySignal(int signal);
