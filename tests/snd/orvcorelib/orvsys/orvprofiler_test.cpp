/*
 * These tests check the profiler built on a microsecond clock. orvprofiler_new gives a reset,
 * named profiler, which the test wraps so that orvprofiler_destroy runs at scope end. Each
 * orvprofiler_stop measures from the recorded start with clock_getCount. It then adds the duration
 * to the frame count, total, minimum and maximum, and to one cell of a log-scale histogram.
 * orvprofiler_reset clears the statistics but keeps the histogram. The printing calls write a
 * one-line summary to stdout and a script of the histogram to a given stream.
 */
#include "orvsys/orvclock.h"
#include "orvsys/orvprofiler.h"
#include "orvsys/orvprofiler_histogram.h"

#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace {

struct ProfilerDeleter {
    void operator()(orvprofiler_struct *p) const { orvprofiler_destroy(p); }
};
using Profiler = std::unique_ptr<orvprofiler_struct, ProfilerDeleter>;

Profiler makeProfiler(const char *name) {
    return Profiler(orvprofiler_new(name));
}

TEST(Profiler, NewIsResetAndNamed) {
    auto p = makeProfiler("a-rather-long-profiler-name-beyond-31");
    ASSERT_NE(p, nullptr);
    // The stored name keeps only the first 31 characters of the one given.
    EXPECT_EQ(std::string(p->name), "a-rather-long-profiler-name-bey");
    EXPECT_EQ(p->frameCnt, 0);
    // minimum starts at 2^62 so that any real duration replaces it. The getters still report 0
    // while no frame has been measured.
    EXPECT_EQ(p->minimum, s64{1} << 62);
    EXPECT_EQ(orvprofiler_getMinimum(p.get()), 0u);
    EXPECT_EQ(orvprofiler_getMaximum(p.get()), 0u);
    EXPECT_EQ(orvprofiler_getAverage(p.get()), 0u);
    EXPECT_EQ(orvprofiler_destroy(nullptr), nullptr);
}

// Sums both columns of every row, giving the number of durations the histogram has recorded.
u32 histogramCount(const orvprofiler_struct &p) {
    u32 n = 0;
    for (const auto &row : p.log_histogram) n += row[0] + row[1];
    return n;
}

// The self-time is measured once per process, even when it is under 1 us and stores 0, and
// its calibration pairs land in no profiler's histogram.
TEST(Profiler, SelfTimeIsMeasuredOnceAndLeavesHistogramsEmpty) {
    testing::internal::CaptureStdout();
    for (const char *name : {"first", "second", "third"}) {
        auto p = makeProfiler(name);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(histogramCount(*p), 0u) << name;
        EXPECT_EQ(p->frameCnt, 0) << name;
    }
    const std::string out = testing::internal::GetCapturedStdout();
    size_t lines = 0;
    // Counts each "self-time: " line printed while three profilers were created.
    for (size_t at = out.find("self-time: "); at != std::string::npos; at = out.find("self-time: ", at + 1))
        ++lines;
    EXPECT_LE(lines, 1u) << out;
    EXPECT_GE(clock_self_time, 0);
}

TEST(Profiler, PortableClockCountsMicroseconds) {
    EXPECT_EQ(clock_getFreq(), 1e6);
    EXPECT_GE(clock_getCount(nullptr), 0);
}

TEST(Profiler, StopWithoutStartMeasuresFromZero) {
    auto p = makeProfiler("nostart");
    volatile double sink = 0;
    for (int i = 0; i < 2000000; ++i) sink = sink + i; // make the processor clock move
    const s64 now = clock_getCount(p.get());
    const u32 us = orvprofiler_stop(p.get());
    // With no start, start stays 0, so the duration is at least the clock count read just before
    // the stop.
    EXPECT_GE(static_cast<s64>(us), now);
    EXPECT_EQ(p->frameCnt, 1);
    EXPECT_EQ(p->start, 0);
    EXPECT_EQ(p->end, 0);
}

TEST(Profiler, StatisticsAndHistogramRows) {
    auto p = makeProfiler("stats");
    // Drive the bookkeeping with known durations: start is read from the clock, so set it by
    // hand relative to the clock's own count for a deterministic d.
    const s64 durations[] = {0, 1, 2, 3, 5, 6, 1000};
    for (s64 d : durations) {
        orvprofiler_start(p.get());
        // Rewinding start by d makes stop measure at least d. Only elapsed time can add to it.
        p->start = clock_getCount(p.get()) - d;
        orvprofiler_stop(p.get());
    }
    EXPECT_EQ(p->frameCnt, 7);
    // The processor clock may tick during a call, so bounds rather than exact values.
    EXPECT_GE(p->maximum, 1000);
    // The durations add up to 0+1+2+3+5+6+1000 = 1017.
    EXPECT_GE(p->total, 1017);
    EXPECT_GE(p->minimum, 1);
    const u32 counted = histogramCount(*p);
    EXPECT_EQ(counted, 7u);
    // With integer division, 1017/7 is 145.
    EXPECT_GE(orvprofiler_getAverage(p.get()), 1017u / 7);

    orvprofiler_reset(p.get());
    EXPECT_EQ(p->frameCnt, 0);
    EXPECT_EQ(p->total, 0);
    EXPECT_EQ(histogramCount(*p), counted); // the histogram survives a reset
}

TEST(Profiler, HistogramRowAndColumn) {
    struct Case {
        s64 d;
        int row, column;
    };
    // The row follows the duration's bit length and tops out at 31. The column is the bit just
    // below the top one. For example, 6 (binary 110) is row 3, column 1. Zero and negative
    // durations go to row 0, column 0.
    constexpr Case cases[] = {{0, 0, 0},
                              {-5, 0, 0},
                              {1, 1, 0},
                              {2, 2, 0},
                              {3, 2, 1},
                              {4, 3, 0},
                              {6, 3, 1},
                              {(s64{1} << 31) - 1, 31, 1},
                              {s64{1} << 30, 31, 0},
                              {s64{1} << 31, 31, 1},
                              {s64{1} << 40, 31, 1}};
    for (const auto &c : cases) {
        const auto cell = orv::profilerHistogramCell(c.d);
        EXPECT_EQ(cell.row, c.row) << "d = " << c.d;
        EXPECT_EQ(cell.column, c.column) << "d = " << c.d;
    }
}

TEST(Profiler, PrintsNothingBeforeTheFirstMeasurement) {
    auto p = makeProfiler("quiet");
    testing::internal::CaptureStdout();
    orvprofiler_print(p.get());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // Both stdout and a null stream are passed; nothing written is checked.
    orvprofiler_printHistogramData(p.get(), stdout);
    orvprofiler_printHistogramData(p.get(), nullptr);
}

TEST(Profiler, SummaryLineAndHistogramScript) {
    auto p = makeProfiler("sec");
    // One measurement of at least 12 clock counts.
    p->start = clock_getCount(p.get()) - 12;
    orvprofiler_stop(p.get());

    testing::internal::CaptureStdout();
    orvprofiler_print(p.get());
    const std::string line = testing::internal::GetCapturedStdout();
    // rfind at position 0 returns 0 only when the output begins with this prefix.
    EXPECT_EQ(line.rfind("\nprofiler: name=sec nframes=1 mean=", 0), 0u) << line;

    orvtest::TempDir dir;
    const std::string path = dir.file("hist.m");
    FILE *f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    orvprofiler_printHistogramData(p.get(), f);
    std::fclose(f);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    const std::string script = text.str();
    EXPECT_EQ(script.rfind("prof_sec.mat = [\n0 0\n1.00 0\n1.50 0\n", 0), 0u) << script;
    EXPECT_NE(script.find("];\nprof_sec.x = prof_sec.mat(:,1);\nprof_sec.y = prof_sec.mat(:,2);\n"
                          "prof_sec = rmfield(prof_sec, 'mat');\nprof_sec.min = "),
              std::string::npos)
        << script;
    // The script ends with a semicolon and a blank line.
    EXPECT_EQ(script.substr(script.size() - 3), ";\n\n");
}

} // namespace
