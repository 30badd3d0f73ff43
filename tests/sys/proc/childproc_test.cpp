// Reading a program's output: the runner behind the analysis program's handshake.
#include "sys/proc/childproc.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One run of the reader: the script given to sh -c, the byte cap passed in, and exactly the
// standard output expected back.
struct OutputCase {
    const char *what;
    const char *script;
    std::size_t cap;
    std::string expected;
};

TEST(RunReadOutput, KeepsAtMostCapBytesAndNeverHangs) {
    const OutputCase cases[] = {
        {"short answer", "echo 3010500", 256, "3010500\n"},
        {"no output", "true", 256, ""},
        {"output cut at the cap", "printf 'abcdefghij'", 4, "abcd"},
        // The reader stops and closes the pipe: the endless writer ends by SIGPIPE.
        {"endless output", "yes 2", 6, "2\n2\n2\n"},
        {"standard error is not read", "echo err >&2; echo out", 256, "out\n"},
    };
    for (const OutputCase &c : cases) {
        SCOPED_TRACE(c.what);
        const char *const argv[] = {"sh", "-c", c.script, nullptr};
        // Starts non-empty so the "no output" case shows the call replaces the string rather than
        // appending to it.
        std::string out = "left over";
        ASSERT_TRUE(sys_run_read_output("sh", argv, c.cap, &out));
        EXPECT_EQ(out, c.expected);
    }
}

TEST(RunReadOutput, AProgramThatCannotRunGivesNoOutput) {
    const char *const argv[] = {"/no/such/program", "--version", nullptr};
    std::string out;
    testing::internal::CaptureStderr();
    // A program that cannot be started still counts as success: the child prints the execvp error
    // to standard error and the output stays empty.
    EXPECT_TRUE(sys_run_read_output("/no/such/program", argv, 256, &out));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "execvp: No such file or directory\n");
    EXPECT_EQ(out, "");
}

} // namespace
