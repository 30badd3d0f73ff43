#include "trackscan_signals.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <type_traits>
#include <unistd.h>

namespace {

static_assert(std::is_same_v<std::sig_atomic_t, int>, "the analysis's quit flag is an int");

volatile std::sig_atomic_t stopRequested = 0;
volatile std::sig_atomic_t stopSignal = 0;

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

extern "C" void onStop(int signal) {
    stopSignal = signal;
    stopRequested = 1;
}

} // namespace

const volatile int *trackscan_catchStopSignals() {
    struct sigaction action {};
    action.sa_handler = onStop;
    sigemptyset(&action.sa_mask);
    // Interrupted calls go on: the analysis sees the flag after its current block.
    action.sa_flags = SA_RESTART;
    for (const int s : kStopSignals) sigaction(s, &action, nullptr);
    return &stopRequested;
}

int trackscan_stopSignal() {
    return stopSignal;
}

void trackscan_endBySignal(int signal) {
    std::fflush(stdout);
    std::fflush(stderr);
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signal);
    sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    raise(signal);
    // A signal whose default action does not end the program: end it all the same.
    _exit(128 + signal);
}
