// The thread every module stand-in runs: it announces the module, waits for the shutdown
// command and reports the module's end, as the real module's thread does. Hooks let a stand-in
// do the little more its neighbours rely on (free what messages carry, say it is ready for
// pop-ups).
#pragma once

#include "orvsys/orvint.h"
#include "sys/dispatch/dispatch.h"

#include <pthread.h>

struct standin_module {
    const char *name;       // thread name
    int code;               // the ModuleCode it announces, or -1 for a thread without a ready bit
    const char *queue_name; // an in-process ring
    // Runs on the module's thread before it announces itself; may be null.
    void (*before_announce)(standin_module &module) = nullptr;
    // Runs on the module's thread right after it announces itself; may be null.
    void (*after_announce)(standin_module &module) = nullptr;
    // More ids the queue is registered for, besides mShutdownCmd and mModuleInit.
    const u16 *more_msgs = nullptr;
    int more_count = 0;
    // Gets every message but the shutdown command, on the module's thread, including those still
    // queued when the module ends (so that heap data they carry is freed); may be null.
    void (*on_message)(standin_module &module, const msg &m) = nullptr;
    // Runs on the module's thread once its queue is gone; returns whether the end is reported
    // with mModuleDeath. Null: it is.
    bool (*before_end)(standin_module &module) = nullptr;
    void *context = nullptr; // for the hooks
    msgq *queue = nullptr;
    pthread_t thread{};
    bool running = false; // a thread was started and is to be joined
};

// Guarantees: the module's queue is made and registered before its thread starts, so no
// message of the start-up is missed; joinable tells whether a destroy function joins the thread.
void standin_start(standin_module &module, bool joinable);

// Needs: mShutdownCmd has been broadcast (the thread ends on it).
// Guarantees: the thread has ended (when one runs and is joinable).
void standin_stop(standin_module &module);
