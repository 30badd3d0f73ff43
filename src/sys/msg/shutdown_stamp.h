// mShutdownCmd (id 0) carries when the shutdown began, so that a module that takes it late,
// behind a backlog of its queue or a long piece of work, still ends on time.
#pragma once

#include "orvsys/orvint.h"
#include "sys/msg/msg.h"

// Guarantees: *m is mShutdownCmd, id 0, stamped with now.
void msg_stuff_shutdown_cmd(msg *m);

// Returns: how long ago (ms) the shutdown of m began; 0 for a command without a stamp.
u32 msg_shutdown_age_ms(const msg &m);
