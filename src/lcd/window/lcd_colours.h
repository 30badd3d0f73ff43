// The text colours of the screens (Pango colour specifications) where a colour carries a
// meaning: a tempo's origin, an effect switched on, a warning, a played queue row, a settings
// row. Each keeps that meaning in a shade that reads at a contrast of at least 4.5:1 on the
// theme's dark backgrounds: the lists and screens (#202020), the status bar (#101010) and the
// pop-ups (#303030). The played rows' shades are dimmer and still read on the lists.
#pragma once

inline constexpr const char *LCD_COLOUR_RED = "#ff6b6b";    // not analysed, effect on, warning, marked
inline constexpr const char *LCD_COLOUR_MAROON = "#f080c0"; // tempo tapped before any analysis
inline constexpr const char *LCD_COLOUR_BLUE = "#80a0ff";   // analysed, then tapped or edited

// The same on a played row of the play queue.
inline constexpr const char *LCD_COLOUR_PLAYED = "#8a8a8a";
inline constexpr const char *LCD_COLOUR_PLAYED_RED = "#d06a6a";
inline constexpr const char *LCD_COLOUR_PLAYED_MAROON = "#c070a0";
inline constexpr const char *LCD_COLOUR_PLAYED_BLUE = "#7088d8";

// The settings list's red: the cursor row's background under white text, and under black text
// where the cursor is on the stored option; and the stored option's text on black. Its grey:
// the background of the entry whose options are being edited, under white text.
inline constexpr const char *LCD_COLOUR_SETTINGS_RED = "#ec0000";
inline constexpr const char *LCD_COLOUR_SETTINGS_GREY = "#5a5a5a";
