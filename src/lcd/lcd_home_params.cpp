#include "lcd/lcd_framebuffer.h"
#include "lcd/lcd_home.h"

#include <array>

namespace {

LCD_Home_Params params;
// Read by the renderer only while it holds the deck's slot, written with the pane suspended.
std::array<songanalysis_struct *, 2> homeWaveSa{};

bool mainDeck(int deck) {
    return deck == 0 || deck == 1;
}

} // namespace

LCD_Home_Params &lcd_home_params() {
    return params;
}

songanalysis_struct *lcd_get_hw_sa(int deck) {
    return mainDeck(deck) ? homeWaveSa[static_cast<std::size_t>(deck)] : nullptr;
}

void lcd_set_hw_sa(int deck, songanalysis_struct *sa) {
    if (mainDeck(deck)) homeWaveSa[static_cast<std::size_t>(deck)] = sa;
}

void lcd_home_close_sa(int deck) {
    songanalysis_struct *sa = lcd_get_hw_sa(deck);
    if (sa != nullptr && sa->isOpened != 0) songanalysis_close(sa);
    if (mainDeck(deck)) params.sa_song_id[deck] = 0;
}
