// A deck's tempo edit: the analysis follows the fixed tempo (or the analysed grid again) and
// the deck's result file is rewritten in place with it.
#include "lcd/home/lcd_home.h"
#include "lcd/wave/lcd_wave_screen.h"

namespace {

constexpr int kFreeTempo = 1;

} // namespace

void lcd_wave_bpm_refresh(int deck, float bpm, int type) {
    const float fixed = type == kFreeTempo ? 0.0f : bpm;
    lcd_home_edit_sa(deck, [fixed](songanalysis_struct *sa) { songanalysis_setFixedBPM(sa, fixed); });
}
