// The descriptors a library call opens: taken as the difference of two snapshots, so that
// they can be kept out of child processes. The snapshot is a fixed table probed one
// descriptor at a time: it allocates and opens nothing, so the audio thread can take it when
// it opens the devices again after a video.
#pragma once

#include <bitset>

// Descriptors the snapshot covers: the unit's stay far below; the host's test programs may
// pass the 64 of a small table.
inline constexpr int SND_FDS_TABLE = 1024;

using snd_fd_table = std::bitset<SND_FDS_TABLE>;

// Returns: a flag per descriptor number, set for each descriptor from 3 up (below
// SND_FDS_TABLE and the process's limit) that is open now.
snd_fd_table snd_fds_open_now();

// Needs: before, a snapshot of snd_fds_open_now. Guarantees: every descriptor in the table
// that is open now and was not open in before is close-on-exec. Returns: how many were marked.
int snd_fds_cloexec_new(const snd_fd_table &before);
