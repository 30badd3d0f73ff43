// Stand-in for the front-panel controls.
#include "dek/dek.h"

#include "standin/standin.h"

namespace {
standin_module controls{.name = "dek", .code = MODULE_DEK, .queue_name = "@dek_in_q"};
}

int dek_init() {
    standin_start(controls, false);
    return 0;
}
