// The media player of one video playback: its two named pipes and its process.
#pragma once

#include <string>
#include <sys/types.h>

struct dek_video_player {
    int cmd_fd = -1; // the write end of the command pipe (non-blocking)
    int out_fd = -1; // the read end of the player's output pipe (non-blocking)
    pid_t pid = -1;
};

// Returns: the paths of the command pipe and the output pipe in the video pipes' folder.
std::string dek_video_cmd_pipe();
std::string dek_video_out_pipe();

// Returns: the name under which the player reads the video it was handed
// (dek_video_player_start): the open file inherited, never a path of the drive.
std::string dek_video_player_file();

// Needs: nothing runs yet; file open for reading. Makes both named pipes (mode 0666; anything
// else found at their paths is removed first, links are never followed), opens all four ends
// without blocking and starts the player with its arguments, the command pipe as its standard
// input, the output pipe as its standard output and file handed over open, named to the player
// as dek_video_player_file, so that no end ever waits for the other side and the player plays
// the very file that was opened. file stays the caller's to close.
// Returns: 0 with player filled (only the thread's own ends stay open here), or the errno of
// what failed (at least 1) after printing it; then nothing is left open and nothing runs.
int dek_video_player_start(int file, bool idle, dek_video_player &player);

// Guarantees: both ends are closed and the player has ended and been collected: it gets up to
// a second to end by itself (no time at all when forced), then SIGTERM, then SIGKILL a second
// after that.
void dek_video_player_stop(dek_video_player &player, bool forced);
