// The lines of an lcd_script script:
//   key <name> [steps]      a key as mKeypressCmd: F1..F22, Up, Down, Left, Right, Return,
//                           Escape, KP_Enter, KP_Left, KP_Right, KP_Up, KP_Down, BackSpace,
//                           Delete, Home, End, Page_Up, Page_Down, Alt_R, Super_R, Print,
//                           PrintScreen, a single character, or a number (0 is the knob's push)
//   knob <+n|-n>            the navigation knob turned by n detents
//   msg <name> <id> [field=value ...]   a message broadcast as another module would; fields:
//                           track value key data_id hl_row data1 data2 bpm type pid text
//                           (text: the pop-up's or the library's heap text, no spaces; "\xHH"
//                           writes the byte HH, 01..FF, such as a space or a notice's
//                           separator, and "\\" a backslash)
//   deck <A|B> [pos=ms] [len=ms] [speed=x] [bpm=x] [type=n] [beat=x]   what the deck's neighbours
//                           report (beat: the engine's beat position, lighting the home screen's
//                           beat lights while the deck's analysis is open)
//   wait <ms>               runs the interface for that long
//   shot <file>             saves the screen as a PNG
//   labels                  prints the side buttons' labels, and the pop-up shown: its id
//                           ("popup: 12"), text ("popup text: ...") and option rows
//                           ("popup row 1: Proceed")
//   rows                    prints the browse list's rows, its position line, the rows drawn
//                           whole ("shown: n") and whether the list has the focus ("focus: yes")
//   status                  prints the status bar's labels ("status: A bpm=130.56 white", the
//                           colour "plain" for plain text) and its icons' theme paths
//   settings                prints the settings screen: its view and cursor ("settings: view 10
//                           cursor 0"), each list row as "set <n>: <left> [fg/bg] | <right> [fg/bg]",
//                           the clock page's spin values ("clock: h m s mo d y") and the
//                           brightness slider's value ("slider: n")
//   store <code> <value>    stores a setting in the library as its change message would
//   legible                 checks what the screen shows (the pop-up window alone while one is
//                           up): every text whole in its room, drawn with real glyphs, at a
//                           contrast of 4.5:1 on its background (legibility/legibility.h), and
//                           in the language in force as the catalogues have it
//                           (legibility/language.h); a pop-up's option list with its cursor's
//                           row standing out from the others as drawn; prints
//                           "legible: n texts" after one "illegible: ..." line a problem; the
//                           script goes on and ends with status 1
//   expect <name> <id> [n ...]   a message traced since the last expect, with that name and id
//                           and its body's numbers beginning with n ...; else the script fails
// Blank lines and lines starting with '#' are skipped.
#pragma once

#include "sys/msg/msg.h"

#include <string>
#include <vector>

enum class lcd_script_op {
    None,
    Key,
    Knob,
    Msg,
    Deck,
    Wait,
    Shot,
    Labels,
    Rows,
    Status,
    Settings,
    Store,
    Expect,
    Legible
};

struct lcd_script_line {
    lcd_script_op op = lcd_script_op::None;
    int key = 0;      // Key
    int steps = 0;    // Key; Knob (signed detents)
    int wait_ms = 0;  // Wait
    msg message{};    // Msg (text pointer left null: see text)
    bool has_text = false;
    std::string text; // Msg text; Shot file
    DeckCode deck = DECK_A;
    bool has_pos = false, has_len = false, has_speed = false, has_bpm = false, has_type = false, has_beat = false;
    long long pos = 0, len = 0, type = 0;
    double speed = 0, bpm = 0, beat = 0;
    u16 name = 0;                   // Expect
    u16 id = 0;                     // Expect; Store (the setting code)
    std::vector<long long> numbers; // Expect; Store (the value)
};

// Returns: true with *out filled (op None for a blank or comment line); false with *error set.
bool lcd_script_parse(const std::string &line, lcd_script_line *out, std::string *error);

// Returns: the numbers of a traced line's body, in order ("{value=1 key=7}" gives 1 7; a raw
// body gives its bytes).
std::vector<long long> lcd_script_body_numbers(const std::string &traced);
