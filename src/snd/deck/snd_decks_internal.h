// The steps of the deck processing, one file each, exposed to each other and to the tests.
#pragma once

#include "orvsys/orvint.h"

struct snd_main_context;
struct snd_deck;

inline constexpr frac_t SND_TOUCH_FORCE = 0x1E00000;
inline constexpr s64 SND_SPEED_LIMIT = 0x6000000;   // six times normal speed (48.16 per period)
inline constexpr s32 SND_RATE_LIMIT = 0x20000;      // resampler rate, eight times normal
inline constexpr frac_t SND_PITCH_FIX_LIMIT = 0x10000;
inline constexpr u32 SND_XFADE_FRAMES = 32;

// Whether the deck holds an open analysis with a beat grid.
bool is_beatgrid_ready(const snd_deck *deck);
// 1 / pitch in Q12.20 (0x2000000 below pitch 1/32).
s64 loop_calc_pitch_inv(frac_t pitch_speed);
// The pitch correction from two sets of seven beat offsets (own minus reference), clamped.
frac_t loop_average_diff(const s32 own[7], const s32 ref[7]);

// Pass 1 (speed) of one deck.
void snd_deck_speed(struct snd_main_context *ctx, snd_deck *deck);
// Jog counts into the platter angle and the jog window (inside the speed pass).
void smooth_tt_pos(struct snd_main_context *ctx, snd_deck *deck);
// Loop and continuous-sync tempo correction: sets pitch_fix_offset.
void loop_pitch_fix(struct snd_main_context *ctx, snd_deck *deck);
// Pass 2 (controller) of one deck, fast seek and slip included.
void snd_deck_move(struct snd_main_context *ctx, snd_deck *deck);
void manage_fast_seek(snd_deck *deck, s64 *speed);
void manage_slip(struct snd_main_context *ctx, snd_deck *deck);
// Pass 3 (render) of one deck into out (512 samples).
void snd_deck_render(snd_deck *deck, audio16 *out);
