// Stand-in for the background analysis scheduler's thread, kept for the test builds of deckhost
// that run without the library (deckhost itself runs the real scheduler).
#include "bak/bak.h"

#include "standin/standin.h"
#include "sys/proc/verbose.h"

#include <cstdio>

namespace {
standin_module scheduler{.name = "bak", .code = MODULE_BAK, .queue_name = "@bak_in_q"};
}

int bak_init() {
    if (verbose) std::printf("BAK: initalizing BAK Module\n");
    standin_start(scheduler, false);
    return 0;
}
