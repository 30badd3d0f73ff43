// The framebuffer handle: the file back end's emulated driver, its options, log, failures and
// vertical-sync clocks, and the choice between the back ends.
#include "platform/fb/fb.h"
#include "platform/fb/fb_fake_options.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

// Each instance has its own folder, a one-byte file as the picture and a log file. log= goes first
// in the options string.
struct FakeFb {
    orvtest::TempDir dir;
    std::string path = dir.file("fb1"), log = dir.file("log");
    fb_dev *dev = nullptr;

    explicit FakeFb(const std::string &options) {
        std::ofstream(path).put('\0');
        const std::string all = "log=" + log + (options.empty() ? "" : "," + options);
        // The variable is set only around fb_open and cleared right after, so other opens see no
        // options.
        setenv("DECKHOST_FAKEFB", all.c_str(), 1);
        dev = fb_open(path.c_str(), "fb1");
        unsetenv("DECKHOST_FAKEFB");
    }
    // fb_close runs even when dev is null, as TheMappedFileIsThePicture leaves it.
    ~FakeFb() { fb_close(dev); }
    std::vector<std::string> lines() const {
        std::ifstream in(log);
        std::vector<std::string> out;
        for (std::string l; std::getline(in, l);)
            out.push_back(l.substr(l.find(' ') + 1)); // without the stamp
        return out;
    }
};

TEST(FbFakeOptions, AcceptsEachItemAndRefusesAnythingElse) {
    fb_fake_options o;
    std::string why;
    // Items are comma-separated. fail=CALL@n fails the nth call only, and without @n nth is 0,
    // which FailuresComeOnDemand shows as every call.
    ASSERT_TRUE(fb_fake_parse(
        "vsync=period:1000,2panel=off,log=/x/y,fail=2PANEL@3,fail=POS,smem=4096,bpp=32,size=16x8", &o, &why))
        << why;
    EXPECT_EQ(o.vsync, fb_vsync_mode::period);
    EXPECT_EQ(o.period_us, 1000u);
    EXPECT_FALSE(o.two_panel);
    EXPECT_EQ(o.log, "/x/y");
    ASSERT_EQ(o.fail_count, 2u);
    EXPECT_EQ(o.fail[0].call, FB_CALL_2PANEL);
    EXPECT_EQ(o.fail[0].nth, 3u);
    EXPECT_EQ(o.fail[1].nth, 0u);
    EXPECT_EQ(o.smem, 4096u);
    EXPECT_EQ(o.bpp, 32u);
    EXPECT_EQ(o.width, 16u);
    EXPECT_EQ(o.height, 8u);
    // Null text resets the options to their defaults, a 16667 µs vsync period.
    ASSERT_TRUE(fb_fake_parse(nullptr, &o, &why));
    EXPECT_EQ(o.vsync, fb_vsync_mode::period);
    EXPECT_EQ(o.period_us, 16667u);
    // Each must fail with a reason: missing or unknown values, zero or malformed numbers,
    // out-of-range sizes, an unknown key, an empty log path, and nine fail items.
    const char *bad[] = {"vsync",
                         "vsync=sometimes",
                         "vsync=period:0",
                         "vsync=period:x",
                         "2panel=maybe",
                         "fail=OPEN",
                         "fail=POS@0",
                         "fail=POS@",
                         "smem=-1",
                         "smem=99999999999",
                         "bpp=0",
                         "size=10",
                         "size=0x10",
                         "size=5000x10",
                         "colour=red",
                         "log=",
                         "fail=POS,fail=POS,fail=POS,fail=POS,fail=POS,fail=POS,fail=POS,fail=POS,fail=POS"};
    for (const char *text : bad) {
        why.clear();
        EXPECT_FALSE(fb_fake_parse(text, &o, &why)) << text;
        EXPECT_FALSE(why.empty()) << text;
    }
}

TEST(FbFile, EmulatesTheDriversLayoutAndLogsEachCall) {
    // The default mode is 420x120 at 16 bits. With a 630x252 virtual size, line_length is 630 * 2
    // = 1260 bytes and smem is 1260 * 252 = 317520. Each call is logged in order with its result.
    FakeFb fb("vsync=none");
    ASSERT_NE(fb.dev, nullptr);
    EXPECT_TRUE(fb_is_file(fb.dev));
    fb_var_screeninfo var{};
    ASSERT_EQ(fb_get_var(fb.dev, &var), 0);
    EXPECT_EQ(var.xres, 420u);
    EXPECT_EQ(var.bits_per_pixel, 16u);
    var.xres_virtual = 630;
    var.yres_virtual = 252;
    ASSERT_EQ(fb_put_var(fb.dev, &var), 0);
    fb_fix_screeninfo fix{};
    ASSERT_EQ(fb_get_fix(fb.dev, &fix), 0);
    EXPECT_EQ(fix.line_length, 1260u);
    EXPECT_EQ(fix.smem_len, 317520u);
    fb_2panel panel{1, {7, 9}};
    EXPECT_EQ(fb_set_2panel(fb.dev, &panel), 0);
    fb_pos pos{30, 108};
    EXPECT_EQ(fb_set_pos(fb.dev, &pos), 0);
    EXPECT_EQ(fb_blank(fb.dev, 1), 0);
    EXPECT_EQ(fb_wait_vsync(fb.dev), 0);
    const std::vector<std::string> expected = {"fb1 GETVAR 420x120 virt 420x120 bpp 16 rc=0",
                                               "fb1 PUTVAR 420x120 virt 630x252 rc=0",
                                               "fb1 GETFIX line_length=1260 smem=317520 rc=0",
                                               "fb1 2PANEL en=1 a=7 b=9 rc=0",
                                               "fb1 POS 30 108 rc=0",
                                               "fb1 BLANK 1 rc=0",
                                               "fb1 VSYNC rc=0"};
    EXPECT_EQ(fb.lines(), expected);
}

TEST(FbFile, TheMappedFileIsThePicture) {
    FakeFb fb("vsync=none");
    ASSERT_NE(fb.dev, nullptr);
    fb_fix_screeninfo fix{};
    ASSERT_EQ(fb_get_fix(fb.dev, &fix), 0);
    // Nothing beyond the device memory can be mapped.
    EXPECT_EQ(fb_map(fb.dev, fix.smem_len + 1), nullptr);
    EXPECT_EQ(errno, EINVAL);
    u16 *p = static_cast<u16 *>(fb_map(fb.dev, fix.smem_len));
    ASSERT_NE(p, nullptr);
    // The test expects the file to hold pixels low byte first, and the file has been grown from
    // one byte to smem_len.
    p[0] = 0xF800;
    p[fix.smem_len / 2 - 1] = 0x001F;
    EXPECT_EQ(fb_unmap(p, fix.smem_len), 0);
    const auto bytes = orvtest::readFileBytes(fb.path);
    ASSERT_EQ(bytes.size(), fix.smem_len);
    EXPECT_EQ(bytes[0], 0x00);
    EXPECT_EQ(bytes[1], 0xF8);
    EXPECT_EQ(bytes[bytes.size() - 2], 0x1F);
    // dev is cleared after closing so the destructor passes null and does not close it twice.
    fb_close(fb.dev);
    fb.dev = nullptr;
    // The layout is left beside the file for the tools.
    std::ifstream info(fb.path + ".info");
    std::string all((std::istreambuf_iterator<char>(info)), std::istreambuf_iterator<char>());
    // At the default 420-pixel width and 16 bits, a line is 420 * 2 = 840 bytes.
    EXPECT_NE(all.find("line_length 840\n"), std::string::npos) << all;
}

// The tools read the picture while the program runs: the layout beside the file follows the
// panes' offsets and the blanking as they change, and a refused call changes nothing.
TEST(FbFile, TheLayoutBesideTheFileFollowsThePanesAndTheBlanking) {
    // Only the third 2PANEL call fails. The lambda returns the two_panel and blank lines of the
    // .info file, or the whole text when either is missing.
    FakeFb fb("vsync=none,fail=2PANEL@3");
    ASSERT_NE(fb.dev, nullptr);
    const auto layout = [&] {
        std::ifstream info(fb.path + ".info");
        std::string all((std::istreambuf_iterator<char>(info)), std::istreambuf_iterator<char>());
        const std::size_t panes = all.find("two_panel "), blank = all.find("blank ");
        if (panes == std::string::npos || blank == std::string::npos) return "no layout: " + all;
        return all.substr(panes, all.find('\n', panes) - panes) + ", " +
               all.substr(blank, all.find('\n', blank) - blank);
    };
    fb_var_screeninfo var{};
    ASSERT_EQ(fb_get_var(fb.dev, &var), 0);
    var.xres_virtual = 630;
    var.yres_virtual = 252;
    ASSERT_EQ(fb_put_var(fb.dev, &var), 0);
    EXPECT_EQ(layout(), "two_panel 0 0 0, blank 0");
    struct Step {
        const char *call; // "2panel": enable, offsets A and B; "blank": the value in a
        int a, b, c;
        const char *want;
    };
    const Step steps[] = {
        {"blank", 1, 0, 0, "two_panel 0 0 0, blank 1"},
        {"2panel", 1, 105, 105, "two_panel 1 105 105, blank 1"},
        {"blank", 0, 0, 0, "two_panel 1 105 105, blank 0"},
        {"2panel", 1, 106, 105, "two_panel 1 106 105, blank 0"},
        {"2panel", 1, 150, 120, "two_panel 1 106 105, blank 0"}, // the third call fails
        {"2panel", 1, 108, 104, "two_panel 1 108 104, blank 0"},
        {"2panel", 0, 0, 0, "two_panel 0 0 0, blank 0"},
    };
    for (const Step &s : steps) {
        if (std::strcmp(s.call, "blank") == 0) {
            EXPECT_EQ(fb_blank(fb.dev, s.a), 0);
        } else {
            fb_2panel panel{s.a, {s.b, s.c}};
            // The result is not checked, because the third call is meant to fail. The layout below
            // shows it left the previous offsets in place.
            fb_set_2panel(fb.dev, &panel);
        }
        EXPECT_EQ(layout(), s.want) << s.call << " " << s.a << " " << s.b << " " << s.c;
    }
    struct stat st{};
    // Once the calls are done, no temporary layout file may remain beside the picture.
    EXPECT_NE(stat((fb.path + ".info.new").c_str(), &st), 0) << "a new layout was left half-way";
}

TEST(FbFile, FailuresComeOnDemandAndTwoPanesCanBeRefused) {
    // BLANK fails only on its second call, with EIO. POS fails on every call. With 2panel=off, two
    // panes are refused with EINVAL, and the refusal is still logged with rc=-1.
    FakeFb fb("vsync=none,fail=BLANK@2,fail=POS,2panel=off");
    ASSERT_NE(fb.dev, nullptr);
    EXPECT_EQ(fb_blank(fb.dev, 1), 0);
    EXPECT_EQ(fb_blank(fb.dev, 0), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(fb_blank(fb.dev, 1), 0);
    fb_pos pos{1, 2};
    EXPECT_EQ(fb_set_pos(fb.dev, &pos), -1);
    EXPECT_EQ(fb_set_pos(fb.dev, &pos), -1);
    fb_2panel panel{0, {0, 0}};
    EXPECT_EQ(fb_set_2panel(fb.dev, &panel), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(fb.lines().back(), "fb1 2PANEL en=0 a=0 b=0 rc=-1");
}

TEST(FbFile, ASmallDeviceMemoryStaysSmallAndItsDepthIsItsOwn) {
    // The device memory stays at 1000 bytes even though a 420-pixel line at 32 bits takes 420 * 4
    // = 1680. A 16-bit request is turned back to 32, a too-small virtual width is raised to xres,
    // and xres 0 is refused.
    FakeFb fb("vsync=none,smem=1000,bpp=32");
    ASSERT_NE(fb.dev, nullptr);
    fb_var_screeninfo var{};
    ASSERT_EQ(fb_get_var(fb.dev, &var), 0);
    var.bits_per_pixel = 16;
    var.xres_virtual = 10; // below xres: raised like a driver would
    ASSERT_EQ(fb_put_var(fb.dev, &var), 0);
    EXPECT_EQ(var.bits_per_pixel, 32u);
    EXPECT_EQ(var.xres_virtual, 420u);
    fb_fix_screeninfo fix{};
    ASSERT_EQ(fb_get_fix(fb.dev, &fix), 0);
    EXPECT_EQ(fix.smem_len, 1000u);
    EXPECT_EQ(fix.line_length, 1680u);
    var.xres = 0;
    EXPECT_EQ(fb_put_var(fb.dev, &var), -1);
}

TEST(FbFile, AManualVsyncWaitsForAPulseAndGivesUp) {
    FakeFb fb("vsync=manual");
    ASSERT_NE(fb.dev, nullptr);
    // With no pulse at all, the wait gives up with ETIMEDOUT.
    EXPECT_EQ(fb_wait_vsync(fb.dev), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    std::atomic<bool> done{false};
    // Pulsing goes on every millisecond until the wait returns, so a pulse is sure to arrive while
    // the wait is in progress.
    std::thread pulser([&] {
        while (!done) {
            fb_fake_vsync_pulse();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    EXPECT_EQ(fb_wait_vsync(fb.dev), 0);
    done = true;
    pulser.join();
}

TEST(FbFile, APeriodicVsyncReturns) {
    // A 1000 µs period: each of the three waits returns 0.
    FakeFb fb("vsync=period:1000");
    ASSERT_NE(fb.dev, nullptr);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(fb_wait_vsync(fb.dev), 0);
}

TEST(FbOpen, ChoosesTheBackEndByWhatThePathNames) {
    // A missing path fails with ENOENT before any back end is chosen.
    EXPECT_EQ(fb_open("/nonexistent/fb1", "fb1"), nullptr);
    EXPECT_EQ(errno, ENOENT);
    orvtest::TempDir dir;
    const std::string path = dir.file("fb");
    std::ofstream(path).put('\0');
    setenv("DECKHOST_FAKEFB", "vsync=often", 1);
    testing::internal::CaptureStderr();
    // Bad options make the open fail with EINVAL and name the variable on stderr.
    EXPECT_EQ(fb_open(path.c_str(), "fb1"), nullptr);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("DECKHOST_FAKEFB"), std::string::npos);
    unsetenv("DECKHOST_FAKEFB");
    // A character device goes to the driver, which here knows no framebuffer request.
    fb_dev *dev = fb_open("/dev/null", "null");
    ASSERT_NE(dev, nullptr);
    EXPECT_FALSE(fb_is_file(dev));
    fb_var_screeninfo var{};
    EXPECT_EQ(fb_get_var(dev, &var), -1);
    fb_close(dev);
    // A null handle fails with EBADF.
    EXPECT_EQ(fb_blank(nullptr, 1), -1);
    EXPECT_EQ(errno, EBADF);
}

} // namespace
