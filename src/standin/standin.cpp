// The stand-in module thread: announce, wait for the shutdown command, report the end.
#include "standin/standin.h"

#include "sys/proc/systhread.h"

#include <iterator>

namespace {

constexpr std::size_t kThreadStackSize = 64 * 1024;
constexpr long kQueueDepth = 16;
constexpr u16 kQueueMsgs[] = {mShutdownCmd, mModuleInit};

void broadcastNamed(u16 name, u16 id) {
    msg m{};
    msg_stuff_sysex(&m, name, id);
    q_put(nullptr, &m, Q_PRIORITY, Q_WAIT_FOREVER);
}

void serve(standin_module &module) {
    msg m{};
    for (;;) {
        // A failed get is retried rather than ending the thread, so only mShutdownCmd ends the
        // loop.
        if (q_get(module.queue, &m, nullptr, Q_WAIT_FOREVER) < 0) continue;
        if (msg_get_name(&m) == mShutdownCmd) return;
        if (module.on_message != nullptr) module.on_message(module, m);
    }
}

void registerQueue(standin_module &module) {
    q_register(module.queue, kQueueMsgs, static_cast<int>(std::size(kQueueMsgs)));
    if (module.more_count > 0) q_register(module.queue, module.more_msgs, module.more_count);
}

// What is still queued goes to the handler, so that heap data in it is freed.
void closeQueue(standin_module &module) {
    q_unregister(module.queue, kQueueMsgs, static_cast<int>(std::size(kQueueMsgs)));
    if (module.more_count > 0) q_unregister(module.queue, module.more_msgs, module.more_count);
    msg m{};
    // Unregistering first stops new broadcasts. The drain then uses time limit 0 and stops at the
    // first empty get. Without a handler nothing is drained, and a queued shutdown command is
    // dropped.
    while (module.on_message != nullptr && q_get(module.queue, &m, nullptr, 0) > 0) {
        if (msg_get_name(&m) != mShutdownCmd) module.on_message(module, m);
    }
    q_destroy(module.queue);
}

void *moduleThread(void *arg) {
    standin_module &module = *static_cast<standin_module *>(arg);
    if (module.before_announce != nullptr) module.before_announce(module);
    if (module.code >= 0) broadcastNamed(mModuleInit, static_cast<u16>(module.code));
    if (module.after_announce != nullptr) module.after_announce(module);
    serve(module);
    // The queue goes first: once the end is reported the supervisor may tear the queues down.
    closeQueue(module);
    // The end is reported unless a before_end hook exists and returns false.
    const bool report = module.before_end == nullptr || module.before_end(module);
    if (module.code >= 0 && report) broadcastNamed(mModuleDeath, static_cast<u16>(module.code));
    return nullptr;
}

} // namespace

void standin_start(standin_module &module, bool joinable) {
    module.queue = q_create(module.queue_name, Q_TYPE_FAST, kQueueDepth);
    registerQueue(module);
    module.thread = sys_thread_start({module.name, kThreadStackSize, SCHED_OTHER, 0}, moduleThread, &module);
    if (!joinable) pthread_detach(module.thread);
    // A detached thread is never joined, so running stays false and standin_stop returns at once
    // for it.
    module.running = joinable;
}

void standin_stop(standin_module &module) {
    if (!module.running) return;
    pthread_join(module.thread, nullptr);
    module.running = false;
}
