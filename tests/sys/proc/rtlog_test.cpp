// The real-time log ring: lines come out whole and in order, from any number of threads; a full
// ring drops and says how many; the printing thread prints what was pushed. Also the switch
// that drops real-time scheduling, and the queue complaints a real-time thread logs instead of
// printing, and a real-time reader taking what its queue holds past its ring.
#include "sys/dispatch/dispatch.h"
#include "sys/proc/rtlog.h"
#include "sys/proc/systhread.h"
#include "support/rtguard.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct Line {
    int thread;
    int seq;
};

void printLine(const void *record, FILE *out) {
    const auto *l = static_cast<const Line *>(record);
    std::fprintf(out, "%d %d\n", l->thread, l->seq);
}

// Drains into a string.
std::string drain() {
    char *buf = nullptr;
    std::size_t len = 0;
    FILE *mem = open_memstream(&buf, &len);
    rtlog_drain(mem);
    std::fclose(mem);
    std::string text(buf, len);
    std::free(buf);
    return text;
}

TEST(RtLog, LinesOfManyThreadsComeOutWholeAndInEachThreadsOrder) {
    drain();
    constexpr int kThreads = 4;
    constexpr int kLines = 100; // 400 in all: below the ring's size
    static_assert(kThreads * kLines < static_cast<int>(RTLOG_SLOTS));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                const Line l{t, i};
                EXPECT_TRUE(rtlog_push(printLine, &l, sizeof l));
            }
        });
    }
    for (std::thread &t : threads) t.join();
    const std::string text = drain();
    std::vector<int> next(kThreads, 0);
    int lines = 0;
    for (const char *p = text.c_str(); *p != '\0'; p = std::strchr(p, '\n') + 1) {
        int t = -1, seq = -1;
        ASSERT_EQ(std::sscanf(p, "%d %d", &t, &seq), 2);
        ASSERT_TRUE(t >= 0 && t < kThreads);
        EXPECT_EQ(seq, next[t]++);
        ++lines;
    }
    EXPECT_EQ(lines, kThreads * kLines);
}

TEST(RtLog, AFullRingDropsAndCountsTheLinesItCouldNotTake) {
    drain();
    const unsigned long before = rtlog_dropped_total();
    const Line l{0, 0};
    for (std::size_t i = 0; i < RTLOG_SLOTS; ++i) ASSERT_TRUE(rtlog_push(printLine, &l, sizeof l));
    EXPECT_FALSE(rtlog_push(printLine, &l, sizeof l));
    EXPECT_FALSE(rtlog_push(printLine, &l, sizeof l));
    EXPECT_EQ(rtlog_dropped_total(), before + 2);
    const std::string text = drain();
    EXPECT_NE(text.find("rtlog: 2 lines dropped\n"), std::string::npos);
    EXPECT_TRUE(rtlog_push(printLine, &l, sizeof l)) << "room again after the drain";
    EXPECT_EQ(drain(), "0 0\n");
}

TEST(RtLog, ARecordTooLargeOrWithoutPrinterIsRefused) {
    unsigned char big[RTLOG_RECORD_BYTES + 1] = {};
    EXPECT_FALSE(rtlog_push(printLine, big, sizeof big));
    EXPECT_FALSE(rtlog_push(nullptr, big, 1));
    EXPECT_EQ(drain(), "");
}

TEST(RtLog, ThePrintingThreadPrintsPushedLinesAndTheRestAtItsStop) {
    testing::internal::CaptureStdout();
    rtlog_start();
    rtlog_start(); // a second start changes nothing
    for (int i = 0; i < 3; ++i) {
        const Line l{7, i};
        rtlog_push(printLine, &l, sizeof l);
    }
    rtlog_stop();
    rtlog_stop();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "7 0\n7 1\n7 2\n");
}

TEST(SysRtSched, TestsTurnRealTimeSchedulingOff) {
    const char *saved = std::getenv("DECKHOST_RT_SCHED");
    const std::string keep = saved != nullptr ? saved : "";
    setenv("DECKHOST_RT_SCHED", "0", 1);
    EXPECT_FALSE(sys_rt_sched_enabled());
    setenv("DECKHOST_RT_SCHED", "1", 1);
    EXPECT_TRUE(sys_rt_sched_enabled());
    unsetenv("DECKHOST_RT_SCHED");
    EXPECT_TRUE(sys_rt_sched_enabled());
    if (saved != nullptr) setenv("DECKHOST_RT_SCHED", keep.c_str(), 1);
}

std::vector<std::string> &complaints() {
    static std::vector<std::string> seen;
    return seen;
}

void keepComplaint(const char *format, const char *text, unsigned count) {
    char line[128];
    if (text != nullptr) {
        std::snprintf(line, sizeof line, format, text);
    } else {
        std::snprintf(line, sizeof line, format, count);
    }
    complaints().push_back(line);
}

TEST(QueueComplaints, AThreadWithASinkLogsAFullQueueInsteadOfPrinting) {
    msgq *q = q_create("@rtlog_full", Q_TYPE_FAST, 1);
    msg m{};
    msg_stuff_sysex(&m, mShutdownCmd, 0);
    std::thread t([&] {
        q_set_thread_complaints(keepComplaint);
        q_put(q, &m, Q_PRIORITY, 0);
        q_put(q, &m, Q_PRIORITY, 0); // full
        q_set_thread_complaints(nullptr);
    });
    testing::internal::CaptureStderr();
    t.join();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(complaints(), std::vector<std::string>{"couldn't send to queue @rtlog_full"});
    q_destroy(q);
}

// The engine's ring holds what does not fit, and the audio thread takes with time limit 0: the
// held messages come out in order without a blocking lock, an allocation or a free.
TEST(RealTimeReader, TakesHeldMessagesWithoutBlockingOrAllocating) {
    msgq *q = q_create("@rt_held", Q_TYPE_FAST, 2);
    q_hold_when_full(q, 64);
    for (u32 seq = 1; seq <= 40; ++seq) {
        msg m{};
        msg_stuff_endofsong(&m, mLoadCmd, 0, seq);
        q_put(q, &m, Q_PRIORITY, 100);
    }
    ASSERT_EQ(q_held_count(q), 38u);
    std::vector<u32> taken;
    taken.reserve(64);
    rtguard_reset();
    std::thread reader([&] {
        rtguard_thread_realtime(1);
        msg m{};
        while (q_get(q, &m, nullptr, 0) > 0) taken.push_back(m.sysex.body.endofsong.index);
        rtguard_thread_realtime(0);
    });
    reader.join();
    const unsigned long forbidden = rtguard_count(RTGUARD_ANY);
    if (forbidden != 0) rtguard_report(STDERR_FILENO);
    EXPECT_EQ(forbidden, 0u);
    ASSERT_EQ(taken.size(), 40u);
    for (u32 i = 0; i < taken.size(); ++i) EXPECT_EQ(taken[i], i + 1);
    q_destroy(q);
}

} // namespace
