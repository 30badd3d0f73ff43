// The "-v" switch of deckhost: extra console output in every module. Set at start-up, before any
// thread starts, and read without a lock by every thread, the real-time ones included: a
// relaxed atomic, so that a change is seen without a data race.
#pragma once

#include <atomic>

extern std::atomic<bool> verbose;
