/*
 * Storage for the verbose switch, off until start-up sets it.
 */
#include "sys/proc/verbose.h"

std::atomic<bool> verbose{false};
