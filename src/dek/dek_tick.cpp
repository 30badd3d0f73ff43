// The controls thread's 50 ms tick: the demo video's restart count, the idle shut-off, the
// crossfader-end LEDs and the level LEDs and meters.
#include "dek/dek_data.h"
#include "dek/dek_link.h"
#include "dek/dek_panel.h"
#include "dek/dek_thread.h"

#include "snd/msgs/snd_query.h"

namespace {

constexpr int kDemoRestartTicks = 2400; // 120 s
constexpr int kXfadeEnd = 512;

void demoCount() {
    if (d.lock.load(std::memory_order_relaxed)) return;
    if (++d.timeout_counter < kDemoRestartTicks) return;
    d.timeout_counter = 0;
    dek_send_named(mPlayMovieConfirm, 0);
}

// Counts only while nothing moves, nothing is analysed and the microphone is quiet.
void idleCount() {
    if (snd_get_busy() != 0 || d.analysis || led.vu_out[4] != 0) {
        d.timeout_counter = 0;
        return;
    }
    if (++d.timeout_counter < d.timeout_seconds) return;
    d.timeout_counter = 0;
    dek_send_named(mShutdownReq, SHUTDOWN_ID_EXIT);
}

// The ends light while the fader is at them and blink on their half, once tracking is asked for.
void crossfaderLeds() {
    if (led.xfade[0] <= 0 && led.xfade[1] <= 0) return;
    const int position = snd_get_xfade_position();
    if (position == d.v_xfade) return;
    d.v_xfade = position;
    const DeckCode side = position <= 0 ? DECK_A : DECK_B;
    const int state = position == -kXfadeEnd || position == kXfadeEnd ? 1 : 2;
    if (led.xfade[side] != state) dek_cf_led_write(side, LED_CROSSFADE, static_cast<u8>(state));
}

} // namespace

void dek_tick() {
    if (d.demo == 1) {
        demoCount();
    } else if (d.timeout_seconds > 0) {
        idleCount();
    }
    crossfaderLeds();
    dek_cf_vu_led(d.fd);
    dek_take_pending_tempo();
}
