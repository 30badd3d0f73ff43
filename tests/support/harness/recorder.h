// A queue registered for every message id (named, and the raw note and controller kinds) that writes down each message it receives, by name
// with its decoded body, in arrival order. It never follows a body pointer (printed "<ptr>");
// where it is told it is the only receiver of heap texts, it frees them.
#pragma once

#include "sys/msg/msg.h"

#include <cstdio>
#include <string>
#include <vector>

// Returns: one line for the message: its name (or number), its id, and its body as the
// message's body form, e.g. "mLoadCmd 0 {track_id=5 rbox_id=1}".
std::string recorder_format(const msg &m);

// Creates the queue "@recorder", registers it for every named id and starts its thread. With
// owns_heap it frees the heap texts and drive reports that messages carry. With echo set every
// line is also printed there as it arrives.
void recorder_start(bool owns_heap, std::FILE *echo = nullptr);
void recorder_stop();
// The recorder stops receiving that id (a test takes those messages, and their heap data, itself).
void recorder_leave(u16 id);

// Returns: every message id a queue can be registered for: the named ids and the raw note and
// controller kinds.
std::vector<u16> recorder_all_ids();

std::vector<std::string> recorder_lines();
// Forgets the lines recorded so far.
void recorder_clear();
// Returns: whether a line equal to line was recorded (since the last clear) within timeout_ms.
bool recorder_wait(const std::string &line, int timeout_ms);
// Returns: how many lines recorded since the last clear begin with prefix.
int recorder_count(const std::string &prefix);
// Returns: whether at least count lines beginning with prefix were recorded (since the last
// clear) within timeout_ms.
bool recorder_wait_count(const std::string &prefix, int count, int timeout_ms);
