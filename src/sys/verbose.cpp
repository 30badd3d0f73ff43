/*
 * Global verbose flag, off at start; atomic for use across threads.
 */
#include "sys/verbose.h"

std::atomic<bool> verbose{false};
