// The LED mirror: the last state written to each LED of the panel, kept to skip unchanged
// level writes and to paint the board again after it restarts.
#pragma once

struct dek_leds {
    int fx[2] = {-1, -1};       // note of the lit effect-family LED per deck, -1 none
    int screen = 65;            // note of the lit screen key LED, 64 to 67
    int vu_out[5] = {0, 0, 0, 0, 0}; // level classes A, B; meter values A, B; microphone class
    int xfade[2] = {0, 0};      // 0 dark, 1 on, 2 blinking, 3 tracking but dark
    int record = 0;             // the record LED value as written (0, 1 or 0x56)
    bool play[2] = {};
    bool scratch[2] = {};
    bool touch[2] = {};
    bool keylock[2] = {};
    bool mon[2] = {};
    bool pitch[2] = {};
    bool autoloop[2] = {};
    bool reloop[2] = {};
};
