// The music library as deckhost's supervisor starts and stops it. The library thread announces
// itself with mModuleInit (MODULE_DB) once ready and, after mShutdownCmd, reports its end with
// mModuleDeath (MODULE_DB); it frees the drive description of every mBlockDevAdded and
// mBlockDevRemoved it takes.
#pragma once

// Returns: 0 once the library thread is started, or -1 after printing "Error creating DB Thread".
// Prints "DB: initializing" when verbose is set.
int db_init();

// Needs: the library has reported its end (or the shutdown was forced), and every module that
// reads the drives was torn down. Guarantees: the thread is joined, a drive database whose
// deletion was asked for is deleted, and the connections are freed.
void db_destroy();

// Asks the library to install the demo content (broadcasts mDemoDeviceAdded with id 0xFFFF),
// unless the user hid the demos.
void db_demo_content_init();
