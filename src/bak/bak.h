// The background analysis scheduler: gets every song of the drives with analysis enabled
// analysed by the analysis program, one at a time, in a child process. It announces itself with
// mModuleInit (MODULE_BAK) and reports its end with mModuleDeath (MODULE_BAK) after
// mShutdownCmd, once no child of it runs.
#pragma once

#include "orvsys/orvint.h"

#include <cstddef>

// Returns: 0 once the scheduler's queue "@bak_in_q" is registered and its thread started (a
// thread that cannot start raises SIGABRT, as every thread of deckhost). Prints
// "BAK: initalizing BAK Module" when verbose is set.
int bak_init();

// Returns: the analysis program's path (platform_tool_path's, by default
// "<WORKING_PATH>/../../trackscan/mx35r/trackscan"), built on the first call and the same string
// on every later one; never null. Safe from any thread.
const char *bak_get_trackscan_path();

// Computes the song's hash with the MD5 tool and waits for it; buffer gets at most size - 1
// characters. Returns: 0; -1 with buffer empty when the song has no path or no valid hash came;
// the negated error number after "bak_get_song_hash: Hash error" on standard error when the file
// or the tool cannot be read.
int bak_get_song_hash(u32 song_id, char *buffer, std::size_t size);
