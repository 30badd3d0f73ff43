// Walks the controls' note and controller tables and sends each input in four contexts: both
// decks empty, both loaded (paused), loaded and locked, loaded in hot-cue mode. Each input
// starts from the module's start state with the 8 % pitch range. One line per input:
//   <context> <input> : <bus messages, "; " between> | <panel bytes>
// A note is pressed ("on") and then released ("off"), each line showing what that step sent;
// controllers go out at 0, 127, 128 and 255.
#include "dek/dek_data.h"
#include "dek/dek_link.h"
#include "dek/dek_panel.h"
#include "dek/dek_thread.h"
#include "dek_format.h"
#include "neighbours/fake_sound_meters.h"
#include "neighbours/neighbours.h"
#include "ply/ply_data.h"

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::vector<std::string> sent;
std::string panel;

void capture(const msg &m, u32 limit) {
    sent.push_back(dek_format(m) + (limit == Q_WAIT_FOREVER ? "" : " /" + std::to_string(limit)));
}

ssize_t writer(int, const void *bytes, size_t count) {
    const auto *p = static_cast<const u8 *>(bytes);
    char text[4];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(text, sizeof text, "%02X", p[i]);
        panel += (panel.empty() ? "" : " ") + std::string(text);
    }
    return static_cast<ssize_t>(count);
}

enum Context { kEmpty, kLoaded, kLocked, kHotCue };
constexpr const char *kContextNames[] = {"empty", "loaded", "locked", "hotcue"};

void start(Context context) {
    dek_reset_state(0);
    dek_panel_reset();
    fake_library_reset();
    fake_sound_reset();
    fake_sound_meters_reset();
    fake_lcd_set_hot_cue_state(context == kHotCue ? 1 : 0);
    for (unsigned deck = 0; deck < 2; ++deck) {
        ply_set_state(deck, context == kEmpty ? 1 : 4);
        ply_set_song(deck, context == kEmpty ? 0 : 11 + deck);
    }
    dek_pitch_range_change(1);
    if (context == kLocked) d.lock.store(true);
    sent.clear();
    panel.clear();
}

void line(Context context, const std::string &input) {
    std::string out = std::string(kContextNames[context]) + " " + input + " :";
    for (std::size_t i = 0; i < sent.size(); ++i) out += (i == 0 ? " " : "; ") + sent[i];
    out += " |";
    if (!panel.empty()) out += " " + panel;
    std::puts(out.c_str());
    sent.clear();
    panel.clear();
}

} // namespace

int main() {
    fd_tty = open("/dev/null", O_WRONLY);
    dek_set_sender(capture);
    dek_link_set_writer(writer);
    for (const Context context : {kEmpty, kLoaded, kLocked, kHotCue}) {
        for (const dek_note_row &row : dek_note_table()) {
            start(context);
            dek_noteon(row.note, 0x7F);
            line(context, "on " + std::to_string(row.note));
            dek_noteoff(row.note);
            line(context, "off " + std::to_string(row.note));
        }
        for (const dek_cc_row &row : dek_cc_table()) {
            for (const int value : {0, 127, 128, 255}) {
                start(context);
                dek_cc(row.control, static_cast<u8>(value));
                line(context, "cc " + std::to_string(row.control) + " " + std::to_string(value));
            }
        }
    }
    close(fd_tty);
    return 0;
}
