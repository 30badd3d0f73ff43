// Giving the audio devices up while a video plays with sound, and taking them back after.
#pragma once

// Needs: the audio thread (from the engine's message handling). Guarantees: both devices are
// unlinked, dropped and closed (dac and adc null), every deck is held silent
// (play_countdown -1), and "SND: Suspend complete." is printed.
void snd_output_suspend();

// Needs: the audio thread. Guarantees: each device that reopens is running, playback primed
// with silence before it starts; a device that fails stays null with its line printed; both
// are linked when both are open; every deck stays silent four more periods (play_countdown 4).
void snd_output_resume();
