// Stand-in for the background analysis scheduler's thread.
#include "bak/bak.h"

#include "standin/standin.h"
#include "sys/verbose.h"

#include <cstdio>

namespace {
standin_module scheduler{.name = "bak", .code = MODULE_BAK, .queue_name = "@bak_in_q"};
}

int bak_init() {
    if (verbose) std::printf("BAK: initalizing BAK Module\n");
    standin_start(scheduler, false);
    return 0;
}
