/*
 * Adapts the overlay renderer's deck-source calls to the sound engine's query functions, turning
 * the int deck into a DeckCode by a plain cast. For analysis, it keeps one lcd_sa_analysis per
 * main deck and refreshes it from the home screen's handle on each call.
 */
#include "lcd/shell/lcd_screens_source.h"

#include "lcd/home/lcd_home.h"
#include "lcd/overlay/lcd_sa_analysis.h"
#include "lcd/wave/lcd_wave_screen.h"
#include "snd/msgs/snd_query.h"

namespace {

DeckCode deckCode(int deck) {
    return static_cast<DeckCode>(deck);
}

class ScreensSource final : public lcd_deck_source {
  public:
    int song_position(int deck, s32 *position, s32 *length) override {
        return snd_get_song_position(deckCode(deck), position, length);
    }
    float speed(int deck) override { return snd_get_speed(deckCode(deck)); }
    u32 trigger_position(int deck, int trigger) override {
        return snd_get_trigger_position(deckCode(deck), static_cast<pb_triggers>(trigger));
    }
    void loop(int deck, u32 *state, s32 *start, s32 *end) override {
        pb_loop_state s = LOOP_OFF;
        *start = *end = -1;
        snd_get_loop(deckCode(deck), &s, start, end, nullptr);
        *state = static_cast<u32>(s);
    }
    // The renderer holds the deck's slot here, so the home screen does not swap the object.
    lcd_deck_analysis *analysis(int deck) override {
        // Only decks 0 and 1 have analyses. A deck with no analysis loaded gets null rather than
        // an empty object.
        if (deck < 0 || deck > 1) return nullptr;
        lcd_sa_analysis &a = analyses_[deck];
        a.set(lcd_get_hw_sa(deck));
        return a.get() != nullptr ? &a : nullptr;
    }
    int zoom() override { return lcd_wave_screen_get_zoom(); }

  private:
    lcd_sa_analysis analyses_[2];
};

} // namespace

lcd_deck_source *lcd_screens_source() {
    // Built on the first call; every later call returns the same address.
    static ScreensSource source;
    return &source;
}
