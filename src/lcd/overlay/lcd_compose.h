// The overlay as the viewer sees it, from the overlay memory: in the two-pane layout, rows
// 0..h/2-1 come from pane A's rows at its pan offset and rows h/2..h-1 from pane B's at its
// own, and the non-zero pixels of the memory's rows 0..h-1 (the centre line) lie on top; in the
// plain layout, rows 0..h-1 as they are. Used for screen captures and by the tools.
#pragma once

#include "orvsys/orvint.h"

#include <cstddef>

struct lcd_view_source {
    const u16 *mem;    // the overlay memory
    std::size_t count; // pixels in it
    s32 stride;        // pixels a row
    s32 w, h;          // visible size
    bool two_pane;
    s32 offset[2]; // pan offsets of panes A and B
};

// Needs: out holds w x h pixels. Pixels that would come from outside the memory are black.
// Returns: false (nothing written) for a size or stride that is not positive or a stride
// narrower than w.
bool lcd_compose_view(const lcd_view_source &src, u16 *out);
