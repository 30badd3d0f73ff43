// The front-panel controls as deckhost's supervisor starts them. The controls thread announces
// itself with mModuleInit (MODULE_DEK) and reports its end with mModuleDeath (MODULE_DEK) after
// mShutdownCmd.
#pragma once

// Returns: 0. Raises SIGABRT when the panel or the controls thread cannot be started
// ("Error creating DEK msg_in Thread").
int dek_init();
