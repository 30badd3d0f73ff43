// The browse window's source in the unit: the library's counts, pages and positions, each on the
// interface thread's own connection. The pages land in the library's browse page.
#pragma once

#include "lcd/browse/lcd_browse_window.h"

// Returns: the source over the library (one for the process).
lcd_browse_source &lcd_browse_library();
