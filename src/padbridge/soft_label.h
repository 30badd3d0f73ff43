// Soft labels: up to 24 nine-character texts on the console, each tied to a note from the
// computer that lights, dims or re-selects it. Read from three files of the resource folder:
// colours, positions and texts.
#pragma once

#include "padbridge/padb_core.h"

#include <string>
#include <string_view>

inline constexpr const char *SL_COLOR_FILE = "quiloset.color.cfg";
inline constexpr const char *SL_POSITION_FILE = "quiloset.softlabelpos.cfg";
inline constexpr const char *SL_TEXT_FILE = "quiloset.miditxt.cfg0.txt.ok";

// Guarantees: out holds exactly nine characters and the end: "NA" gives nine blanks; any
// other text its first nine characters, "_" (and NUL) as a blank and a-z in upper case,
// padded with blanks.
void sl_format_text(std::string_view text, char (&out)[PADB_WORD]);

// Appends code to out with echo -e's escapes interpreted: \\ \a \b \c \e \f \n \r \t \v
// \0NNN \NNN \xHH; "\c" ends the code; any other backslash stays as written.
void sl_echo_escapes(std::string_view code, std::string &out);

// Appends the console bytes that draw label with value v (0 unlit, else lit): ESC[row;colH,
// the colour code, the nine characters (control bytes as blanks) and ESC[0m.
void sl_render(const padb_core &core, const t_soft_label &label, int v, std::string &out);

// Needs: index below total_soft_label. Guarantees: one console write drawing the label.
void sl_draw(padb_core &core, int index, int v);

// A note from the computer (USB MIDI thread): the first label with that note is drawn lit or
// unlit, or, with bit 0x40 in the value, re-selected and drawn in its on colour. Nothing
// happens while no label has a text.
void sl_process_note(padb_core &core, uint8_t note, uint8_t value);

// Draws every label that has a text, unlit, in table order.
void sl_draw_all_unlit(padb_core &core);

// Needs: a colour file's text ("idx code name" lines). Guarantees: colours 0-255 are stored;
// lines with unreadable numbers, an index outside 0-255, a word over 31 characters, or beyond
// 256 colours are refused and reading goes on.
void sl_apply_colors(padb_core &core, std::string_view text);

// Needs: a position file's text ("row column key_name" lines). Guarantees: a label per line up
// to the 24th; further lines, unreadable numbers and words over 31 characters are refused.
void sl_apply_positions(padb_core &core, std::string_view text);

// Needs: a label text file's text ("key_name text note on_colour off_colour" lines).
// Guarantees: the label with that key name gets its text, note and colours; unknown key
// names, unreadable numbers and words over 31 characters are refused.
void sl_apply_texts(padb_core &core, std::string_view text);

// Reads the colour, position and text files of resource_dir, in that order; a missing file
// leaves its list empty. Returns: total_valid_soft_label.
int sl_load(padb_core &core, const std::string &resource_dir);
