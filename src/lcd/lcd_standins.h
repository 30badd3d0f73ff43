// Screens and widgets of the interface that are not built yet, under their final names. Each
// only notes its call (name and argument) so that the dispatcher and the pump can be checked
// against what they asked for; the real screens replace them.
#pragma once

// The browse and settings screens, which replaced their stand-ins; their callers still reach it through here.
#include "lcd/lcd_browse.h"
#include "lcd/lcd_browse_commands.h"
#include "lcd/lcd_main_panel.h"
#include "lcd/lcd_settings.h"
#include "lcd/lcd_status_bar.h"

#include <string>
#include <vector>

// The calls noted since the last clear, as "name arg,arg".
std::vector<std::string> lcd_standin_calls();
void lcd_standin_clear();

// The home and waveform screens (stand-ins until they are built).
#include "lcd/lcd_home.h"
#include "lcd/lcd_wave_screen.h"
