// The demo video control: one short-lived thread per playback that runs the media player in
// slave mode through two named pipes, passes it the commands of mVideoCommand and reports the
// end with mVideoFinished (id 0 after a normal end, else the error number).
#pragma once

#include "orvsys/orvint.h"

#include <atomic>

// The kind of playback asked for: 0 the chosen video, 1 the demo loop, 2 the countdown video.
// Set by dek_video_start, cleared by the video thread when it tells the player to quit.
extern std::atomic<int> video_demo;

// Starts the video thread for that kind of playback, unless one is running (then nothing
// happens: one playback at a time).
void dek_video_start(int demo);

// Guarantees: no video thread runs (the last one has been joined).
void dek_video_join();

// The monotonic clock in ms that the seek limit and the tap intervals read. Tests put their own
// in its place; null gives the system's back.
using dek_video_clock = s64 (*)();
void dek_video_set_clock(dek_video_clock clock);
s64 dek_now_ms();

// Broadcast mVideoCommand with VIDEO_CMD_PAUSE, QUIT, RESTART, FF, REW.
void dek_video_pause();
void dek_video_quit();
void dek_video_restart();
void dek_video_ff();
void dek_video_rew();

// The ids of mVideoCommand (the body is empty).
enum video_cmd {
    VIDEO_CMD_PAUSE = 0,
    VIDEO_CMD_QUIT = 1,
    VIDEO_CMD_RESTART = 2,
    VIDEO_CMD_FF = 3,
    VIDEO_CMD_REW = 4,
    VIDEO_CMD_FORCEQUIT = 5,
    VIDEO_CMD_MUTE = 6
};
