// Stand-in for the sound engine.
#include "snd/snd.h"

#include "standin/standin.h"

namespace {
standin_module engine{.name = "snd", .code = MODULE_SND, .queue_name = "@snd_in_q"};
}

int snd_init() {
    standin_start(engine, true);
    return 0;
}

int snd_destroy() {
    standin_stop(engine);
    return 0;
}
