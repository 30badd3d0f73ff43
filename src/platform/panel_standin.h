// The front-panel line of a host that has no panel board.
#pragma once

#include <string>

// Returns: the path of the panel's serial line to open. On the board, or when
// DECKHOST_PANEL_TTY names a line, that path. On a host without it, a pseudo-terminal stands in
// for a board that never speaks: its far end is held open and everything written to the line is
// read and dropped there, so writes never fill up; the staged panel path becomes a link to the
// terminal when nothing but a link is in its place. Made once per process.
std::string platform_panel_tty();
