// process_decks: the three deck passes, then the gain, equalizer and effect stages.
#include "snd_decks.h"
#include "snd_decks_internal.h"

#include "snd/effects/fx_control.h"
#include "snd/equalizer/snd_equalizer.h"
#include "snd/gain/gain_control.h"
#include "snd/engine/snd_context.h"

// Each pass runs over every deck before the next pass starts, so all speeds are set before any
// controller moves, and all decks are rendered before any gain, equalizer or effect stage runs.
void process_decks(struct snd_main_context *context) {
    for (snd_deck &deck : context->deck) snd_deck_speed(context, &deck);
    for (snd_deck &deck : context->deck) snd_deck_move(context, &deck);
    for (std::size_t d = 0; d < SND_DECK_COUNT; ++d) snd_deck_render(&context->deck[d], context->frame[d]);
    for (snd_deck &deck : context->deck) {
        if (deck.gain_deck) gain_control_process(deck.gain_control);
    }
    // Every equalizer runs before the first effect.
    for (std::size_t d = 0; d < SND_DECK_COUNT; ++d) {
        if (context->deck[d].eq_deck) snd_equalizer_process(context->deck[d].eq, context->fxframe[d], context->fxframe[d]);
    }
    for (std::size_t d = 0; d < SND_DECK_COUNT; ++d) {
        snd_deck &deck = context->deck[d];
        if (!deck.fx_deck) continue;
        // Both terms are widened to 64 bits before the sum, then divided by 2^20, so 0x100000 is
        // pitch 1.0. For example, 0x100000 plus an offset of 0x800 gives 1.00195.
        const float pitch = static_cast<float>(s64{deck.info.pitch_speed} + deck.info.pitch_fix_offset) / 1048576.0f;
        fx_control_check_bpm(deck.fx, deck.bpm, pitch);
        // Runs in place on fxframe, after every deck's equalizer has already written that buffer.
        fx_control_process(deck.fx, context->fxframe[d], context->fxframe[d]);
    }
}
