// padbridge's control table at start: defaults, configuration, channel and preset together, as
// the program's start reads them from one resource folder.
#include "padb_test_core.h"

#include "padbridge/pot_init.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

using padbtest::Core;
using padbtest::fixtureDir;

// A resource folder: the default fixture's files and the given system configuration (none when
// empty).
void makeResources(const orvtest::TempDir &dir, const std::string &sysCfg) {
    for (const auto &file : std::filesystem::directory_iterator(fixtureDir("default")))
        std::filesystem::copy_file(file.path(), dir.path() / file.path().filename());
    if (!sysCfg.empty()) std::ofstream(dir.file("quiloset.sys.cfg")) << sysCfg;
}

TEST(PotInit, ConfigurationChannelAndPreset) {
    struct Case {
        const char *sysCfg;
        int given;   // the command line's channel, -1 none
        int channel; // the channel after
        bool preset; // preset 1 ("PLAY_A 90") applied
        const char *printed;
    };
    const Case cases[] = {
        {"", 5, 5, false, "read config exit\n"},
        {"", -1, 0, false, "read config exit\n"},
        {"midi_channel=7\nmidi_preset=1\n", -1, 7, true, "read config exit\n"},
        {"midi_channel=7\nmidi_preset=1\n", 3, 3, true, "read config exit\n"},
        {"midi_channel=16\n", -1, 0, false, "read config exit\nmidi channel not set, using 0\n"},
        {"midi_channel=\nmidi_preset=7\n", -1, 0, false, "read config exit\n"},
    };
    for (const Case &c : cases) {
        orvtest::TempDir dir;
        makeResources(dir, c.sysCfg);
        Core core(9);
        // A value left from before: the defaults are built again.
        core.pot(0, 3).cc_out = 99;
        EXPECT_EQ(pot_init(*core, dir.path().string(), c.given), 0) << c.sysCfg << " " << c.given;
        EXPECT_EQ(core->midi_channel_no, c.channel) << c.sysCfg << " " << c.given;
        EXPECT_EQ(core.sink.printed, c.printed) << c.sysCfg << " " << c.given;
        EXPECT_EQ(core.pot(0, 3).cc_out, 3) << c.sysCfg << " " << c.given;
        EXPECT_EQ(core.pot(0, 14).cc_out, 31) << "configuration line scratch_a";
        EXPECT_EQ(core.pot(0, 56).cc_out, c.preset ? 90 : 36) << c.sysCfg << " " << c.given;
        EXPECT_EQ(core.pot(1, 35).cc_in, c.preset ? 90 : 36) << c.sysCfg << " " << c.given;
    }
}

TEST(PotInit, WithoutConfigurationNothingElseIsRead) {
    orvtest::TempDir dir;
    std::ofstream(dir.file("quiloset.sys.cfg")) << "midi_channel=7\n";
    Core core(9);
    EXPECT_EQ(pot_init(*core, dir.path().string(), -1), -1);
    EXPECT_EQ(core.sink.printed, "error in open " + dir.file("quiloset.midictl.cfg") + "\n");
    EXPECT_EQ(core->midi_channel_no, 9);
}

} // namespace
