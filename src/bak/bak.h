// The background analysis scheduler: runs the analysis program on the songs of the drives. It
// announces itself with mModuleInit (MODULE_BAK) and reports its end with mModuleDeath
// (MODULE_BAK) after mShutdownCmd.
#pragma once

// Returns: 0 once the scheduler thread is started, or -1 (printing
// "Error creating BAK listener Thread" when verbose is set). Prints
// "BAK: initalizing BAK Module" when verbose is set.
int bak_init();

// Needs: WORKING_PATH is set (or the program's folder is taken as "."). Returns: the path of the
// analysis program, "<WORKING_PATH>/../../trackscan/mx35r/trackscan", built on the first call and
// the same string on every later one; never null. Safe from any thread.
const char *bak_get_trackscan_path();
