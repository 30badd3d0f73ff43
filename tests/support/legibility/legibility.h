// The legibility check of a GTK window as it is drawn: every text whole inside the room it is
// drawn in, drawn with real glyphs, and in a colour that stands out from what lies behind it.
// It reads what is on the screen: the realized widgets' allocations and styles, the Pango
// layouts the labels draw and the window's pixels, never the texts or colours code asked for.
// Interface thread, after the window is drawn.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

// The contrast ratio that counts as readable (the usual accessibility yardstick for text).
inline constexpr double LEGIBILITY_MIN_CONTRAST = 4.5;

struct legibility_rgb {
    int r = 0, g = 0, b = 0;
};

// Returns: the contrast ratio of two colours, 1 to 21 (relative luminances, sRGB).
double legibility_contrast(legibility_rgb a, legibility_rgb b);

struct legibility_report {
    int texts = 0;                     // labels and list cells with a text that were checked
    std::vector<std::string> problems; // one line each: what, where, the numbers
    std::vector<std::string> shown;    // the texts checked, as drawn (for the language check)
};

// Checks the mapped toplevel window and everything drawn in it:
// - what the screen shows is what the widgets now draw: drawn anew, no pixel changes;
// - each label's laid-out text (its Pango layout's logical extents, turned as the label turns
//   it, placed where the label draws it) lies inside the label's allocation and the
//   allocations of every widget around it, and inside the window;
// - each list cell's text, as its renderer lays it out (whole, or shortened with an ellipsis to
//   the cell's width when the renderer shortens), lies inside its cell and the list's visible
//   part (a scroll bar over a column's end hides what lies under it);
// - each label and each list cell shown draws no glyph its fonts lack;
// - each label and each list cell's text reaches LEGIBILITY_MIN_CONTRAST on its background, in
//   the window's pixels: the background the most frequent colour of its room, the text the
//   pixel of its drawn extents that stands out most (insensitive, greyed widgets are left out);
// - each style a shown widget uses pairs its text colours with their backgrounds (fg on bg,
//   text on base) at LEGIBILITY_MIN_CONTRAST in every state, those not drawn at the moment (the
//   row under the pointer, the greyed screen) too.
legibility_report legibility_check_window(GtkWidget *window);

// Returns: the colour most of widget's visible room shows in its toplevel window's pixels (the
// background a row or a button is drawn in), with *ok false when the window cannot be read.
legibility_rgb legibility_background_of(GtkWidget *widget, bool *ok);
