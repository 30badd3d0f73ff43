// Giving the audio devices up while a video plays with sound, and taking them back after.
#pragma once

// Needs: the audio thread (from the engine's message handling). Guarantees: both devices are
// unlinked, dropped and closed (dac and adc null), every deck is held silent
// (play_countdown -1), and "SND: Suspend complete." is logged through the real-time log ring.
// Only the device calls block; nothing else allocates, locks, prints or opens.
void snd_output_suspend();

// Needs: the audio thread. Guarantees: each device that reopens is running, playback primed
// with silence before it starts; a device that fails stays null with its line logged (through
// the real-time log ring, as every line here); both are linked when both are open; every deck
// stays silent four more periods (play_countdown 4). Only the device calls block.
void snd_output_resume();
