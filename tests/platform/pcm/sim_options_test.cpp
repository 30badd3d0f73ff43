// The option list of a simulated device's name: what is accepted and what is refused.
#include "platform/pcm/sim_options.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using pcmsim::Fault;
using pcmsim::Options;
using pcmsim::parse_options;

TEST(SimOptions, AnEmptyListIsThePlainCard) {
    Options o;
    std::string why;
    ASSERT_TRUE(parse_options("", &o, &why));
    // An empty list leaves pace at 1, not the 0 that the unpaced tests ask for, and both scheduled
    // faults at kNever.
    EXPECT_EQ(o.pace, 1u);
    EXPECT_EQ(o.busy, 0u);
    EXPECT_EQ(o.fail, Fault::none);
    EXPECT_EQ(o.rate, 0u);
    EXPECT_FALSE(o.link);
    EXPECT_EQ(o.xrun_at, pcmsim::kNever);
    EXPECT_EQ(o.suspend_at, pcmsim::kNever);
    EXPECT_TRUE(o.out4.empty() && o.mic.empty() && o.stats.empty());
}

TEST(SimOptions, EveryKeyIsRead) {
    Options o;
    std::string why;
    // suspend_at=0 is a real period, apart from kNever, so reading 0 back shows the key was taken.
    ASSERT_TRUE(parse_options("pace=0,out4=/t/o.wav,main=m.wav,hp=h.wav,mic=in.flac,stats=s.txt,busy=300,"
                              "fail=prepare,rate=48000,period=512,buffer=256,xrun_at=7,suspend_at=0,"
                              "resume_eagain=2,link=ok",
                              &o, &why))
        << why;
    EXPECT_EQ(o.pace, 0u);
    EXPECT_EQ(o.out4, "/t/o.wav");
    EXPECT_EQ(o.main, "m.wav");
    EXPECT_EQ(o.hp, "h.wav");
    EXPECT_EQ(o.mic, "in.flac");
    EXPECT_EQ(o.stats, "s.txt");
    EXPECT_EQ(o.busy, 300u);
    EXPECT_EQ(o.fail, Fault::prepare);
    EXPECT_EQ(o.rate, 48000u);
    EXPECT_EQ(o.period, 512u);
    EXPECT_EQ(o.buffer, 256u);
    EXPECT_EQ(o.xrun_at, 7u);
    EXPECT_EQ(o.suspend_at, 0u);
    EXPECT_EQ(o.resume_eagain, 2u);
    EXPECT_TRUE(o.link);
}

TEST(SimOptions, FaultsAndLinkValues) {
    const struct {
        const char *text;
        Fault fault;
    } faults[] = {{"fail=open", Fault::open}, {"fail=hw", Fault::hw}, {"fail=sw", Fault::sw},
                  {"fail=prepare", Fault::prepare}, {"fail=start", Fault::start}};
    for (const auto &c : faults) {
        Options o;
        std::string why;
        ASSERT_TRUE(parse_options(c.text, &o, &why)) << c.text;
        EXPECT_EQ(o.fail, c.fault) << c.text;
    }
    Options o;
    std::string why;
    // link takes ok and enosys; enosys leaves link false, and any other value, yes included, is
    // refused below.
    ASSERT_TRUE(parse_options("link=enosys", &o, &why));
    EXPECT_FALSE(o.link);
}

TEST(SimOptions, EmptyItemsAreSkipped) {
    Options o;
    std::string why;
    // Empty items before, between and after commas are skipped, not taken as an empty key; "=3"
    // below is refused as an unknown empty key.
    ASSERT_TRUE(parse_options(",,pace=3,,", &o, &why)) << why;
    EXPECT_EQ(o.pace, 3u);
}

TEST(SimOptions, BadListsAreRefusedWithTheirReason) {
    const struct {
        std::string text;
        const char *why;
    } cases[] = {
        {"speed=2", "unknown option 'speed'"},
        {"pace", "bad value for option 'pace'"},
        {"pace=", "bad value for option 'pace'"},
        {"pace=-1", "bad value for option 'pace'"},
        {"pace=1001", "bad value for option 'pace'"},
        {"pace=2x", "bad value for option 'pace'"},
        {"pace= 2", "bad value for option 'pace'"},
        {"rate=7999", "bad value for option 'rate'"},
        {"rate=192001", "bad value for option 'rate'"},
        {"period=0", "bad value for option 'period'"},
        {"period=8193", "bad value for option 'period'"},
        {"buffer=65537", "bad value for option 'buffer'"},
        {"busy=99999999999999999999999", "bad value for option 'busy'"},
        {"xrun_at=1099511627777", "bad value for option 'xrun_at'"},
        {"fail=close", "bad value for option 'fail'"},
        {"link=yes", "bad value for option 'link'"},
        {"out4=", "bad value for option 'out4'"},
        {std::string("mic=a\0b", 7), "bad value for option 'mic'"},
        {"pace=1,pace=2", "option 'pace' given twice"},
        {"=3", "unknown option ''"},
    };
    // Each refusal leaves a reason naming its key, matched word for word; 1099511627777 is 2^40 +
    // 1, a value with a sign, a space, trailing letters or an embedded NUL byte is refused, and a
    // key given twice is refused even when each value is valid.
    for (const auto &c : cases) {
        Options o;
        std::string why;
        EXPECT_FALSE(parse_options(c.text, &o, &why)) << c.text;
        EXPECT_EQ(why, c.why) << c.text;
    }
}

} // namespace
