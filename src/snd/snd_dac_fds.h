// The descriptors a library call opens: taken as the difference of two snapshots, so that
// they can be kept out of child processes whatever their numbers.
#pragma once

#include <vector>

// Returns: a flag per descriptor number, set for each descriptor from 3 up that is open now.
std::vector<bool> snd_fds_open_now();

// Needs: before, a snapshot of snd_fds_open_now. Guarantees: every descriptor from 3 up that
// is open now and was not open in before is close-on-exec. Returns: how many were marked.
int snd_fds_cloexec_new(const std::vector<bool> &before);
