// The front-panel controls as deckhost's supervisor starts them. The controls thread announces
// itself with mModuleInit (MODULE_DEK) and reports its end with mModuleDeath (MODULE_DEK) after
// mShutdownCmd.
#pragma once

// Needs: the library is ready (the crossfader direction setting is read from it).
// Returns: 0. Guarantees: "/dek_poll_q" is made and registered before the thread starts.
// Raises SIGABRT when the panel or the controls thread cannot be started
// ("Error creating DEK msg_in Thread").
int dek_init();

// The end steps of the controls thread (the thread calls it itself after mShutdownCmd): the
// panel hears that the program goes down, the decks' loops are saved, the line is closed.
void dek_terminate();

// Needs: mShutdownCmd has been broadcast. Guarantees: the controls thread and any video thread
// it started have ended (for programs that tear everything down, such as tests).
void dek_destroy();

// Returns: whether panel input is locked (a video plays). Safe from any thread.
bool dek_get_lock();

// The interface opened the shutdown confirmation. The argument is not used.
void dek_set_poweroff(void *unused);
