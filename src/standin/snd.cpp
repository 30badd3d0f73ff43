// Stand-in for the sound engine, kept for the display checks' test build of deckhost, which runs
// on the library's stand-in (deckhost itself runs the real engine).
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
