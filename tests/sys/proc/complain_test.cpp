// The framed complaint report.
#include "sys/proc/complain.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Complaint, PrintsTheFramedBlock) {
    struct Case {
        int errnum;
        const char *expected;
    };
    // Both -2 and 2 print "System errno: 2", so a negative number is reported by its magnitude; 0
    // leaves the errno line out.
    const Case cases[] = {
        {-2, "----------\nComplaint from q_create():\ncan't remove stale queue /x\n"
             "System errno: 2 -- No such file or directory\n----------\n"},
        {2, "----------\nComplaint from q_create():\ncan't remove stale queue /x\n"
            "System errno: 2 -- No such file or directory\n----------\n"},
        {0, "----------\nComplaint from q_create():\ncan't remove stale queue /x\n----------\n"},
    };
    for (const Case &c : cases) {
        testing::internal::CaptureStderr();
        // "()" follows the function name in the header, and the format's %s is filled from the
        // trailing argument, giving "/x".
        xcp_complain_fn("q_create", c.errnum, "can't remove stale queue %s", "/x");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.expected) << c.errnum;
    }
}

} // namespace
