// Failures the dispatcher cannot go on from: a complaint, then SIGABRT; and a program's end
// while the dispatcher still works, which must end cleanly.
#include "sys/dispatch_support.h"

#include "sys/dispatch/dispatch_timed.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

namespace {

class DispatchDeath : public ::testing::Test {
  protected:
    // The delivery thread runs: the child must start afresh rather than fork this process.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(DispatchDeath, ThirtyThirdQueueAborts) {
    EXPECT_EXIT(
        {
            for (int i = 0; i < Q_MAX_QUEUES; ++i) q_create("@slot", Q_TYPE_FAST, 1);
            q_create("@one_too_many", Q_TYPE_FAST, 1);
        },
        testing::KilledBySignal(SIGABRT),
        "Complaint from q_create\\(\\):\nMaximum number of message queues \\(max == 32\\) exceeded\n");
}

TEST_F(DispatchDeath, DepthOutOfRangeAborts) {
    for (long depth : {0L, -1L, Q_MAX_DEPTH + 1}) {
        for (q_type type : {Q_TYPE_FAST, Q_TYPE_POLLABLE}) {
            const std::string name = type == Q_TYPE_FAST ? "@deep" : "/deep";
            EXPECT_EXIT(q_create(name.c_str(), type, depth), testing::KilledBySignal(SIGABRT),
                        "queue " + name + ": depth " + std::to_string(depth) +
                            " is out of range \\(1 to 32768\\)")
                << depth;
        }
    }
}

TEST_F(DispatchDeath, PosixQueueThatCannotBeMadeAborts) {
    // A POSIX queue name must start with a slash.
    EXPECT_EXIT(q_create("no_slash", Q_TYPE_POLLABLE, 4), testing::KilledBySignal(SIGABRT),
                "can't create queue no_slash with 4 messages of maximum length " + std::to_string(kMsgSize) +
                    "\nSystem errno: 22 -- Invalid argument");
}

// A program that ends while timed messages still come and go (one that never stops the delivery,
// or a teardown cut short) ends cleanly: the delivery finds its bookkeeping still there.
TEST_F(DispatchDeath, ExitWhileTimedMessagesFlowEndsCleanly) {
    for (int run = 0; run < 5; ++run) {
        EXPECT_EXIT(
            {
                std::thread([] {
                    const msg m = named(mVUpdate, 0, 1);
                    for (;;) q_timedput(nullptr, &m, Q_PRIORITY, 0);
                }).detach();
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                std::exit(0);
            },
            testing::ExitedWithCode(0), "")
            << "run " << run;
    }
}

} // namespace
