// The sound engine as deckhost's supervisor starts and stops it. It announces itself with
// mModuleInit (MODULE_SND) and reports its end with mModuleDeath (MODULE_SND) after mShutdownCmd.
#pragma once

// Returns: 0 when all of it runs, else -1 after printing the cause and releasing what it made.
int snd_init();

// Guarantees: the engine's threads are stopped and joined and the audio devices released.
// Returns: 0.
int snd_destroy();
