// The control module's record and the start values of the module's state.
#include "dek/dek_data.h"
#include "dek/dek_link.h"

#include <new>

dek_data d;

void dek_reset_state(u32 hamster) {
    // The mutexes stay as they are; every other field goes back to its start value.
    const pthread_t thread = d.pavoly_in_thread;
    d.~dek_data();
    new (&d) dek_data;
    d.pavoly_in_thread = thread;
    d.hamster = hamster;
    d.fd = fd_tty;
    led = dek_leds{};
    dek_input_reset(dekInput);
}
