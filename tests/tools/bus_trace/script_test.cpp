// The script lines bus_trace understands, and the clear refusal of the rest; the parameters that
// let one script serve a table of cases.
#include "script.h"

#include <gtest/gtest.h>

namespace {

// The same s and error serve every parse below, so each check reads the field that the latest
// matching parse wrote. The message name picks which body member holds the key=value pairs: track
// for mLoadReq here.
TEST(BusTraceScript, ReadsEveryKindOfLine) {
    script_line s;
    std::string error;
    ASSERT_TRUE(script_parse("post mLoadReq 1 track_id=101 rbox_id=3", &s, &error)) << error;
    EXPECT_EQ(s.op, script_op::Post);
    EXPECT_EQ(msg_get_name(&s.message), mLoadReq);
    EXPECT_EQ(s.message.sysex.id, 1);
    EXPECT_EQ(s.message.sysex.body.track.track_id, 101u);
    EXPECT_EQ(s.message.sysex.body.track.rbox_id, 3u);

    // mPlayError fills the track_err member instead, and a key may take a negative value; the keys
    // may appear in any order.
    ASSERT_TRUE(script_parse("post mPlayError 0 err=-99 track_id=7", &s, &error)) << error;
    EXPECT_EQ(s.message.sysex.body.track_err.err, -99);
    EXPECT_EQ(s.message.sysex.body.track_err.track_id, 7u);

    // An expect line keeps its argument as plain text, with the spaces around it trimmed and the
    // braces left unparsed, for matching later against what the bus shows.
    ASSERT_TRUE(script_parse("expect  mLEDChange 0 {value=1 key=1}  ", &s, &error));
    EXPECT_EQ(s.op, script_op::Expect);
    EXPECT_EQ(s.text, "mLEDChange 0 {value=1 key=1}");

    // A policy line takes a command name, a kind, then numbers that depend on the kind: confirm
    // takes a delay, error takes an error code and may take a delay, and drop takes none (the
    // refusals below reject each extra or missing number).
    ASSERT_TRUE(script_parse("policy mLoadCmd confirm 250", &s, &error)) << error;
    EXPECT_EQ(s.command, mLoadCmd);
    EXPECT_EQ(s.policy.kind, FAKE_CONFIRM);
    EXPECT_EQ(s.policy.delay_min_ms, 250u);
    ASSERT_TRUE(script_parse("policy mPlayCmd error -99", &s, &error));
    EXPECT_EQ(s.policy.kind, FAKE_ERROR);
    EXPECT_EQ(s.policy.err, -99);
    ASSERT_TRUE(script_parse("policy mLoadTriggerCmd error -1 200", &s, &error)) << error;
    EXPECT_EQ(s.policy.err, -1);
    EXPECT_EQ(s.policy.delay_min_ms, 200u);
    ASSERT_TRUE(script_parse("policy mLoadCmd drop", &s, &error));
    EXPECT_EQ(s.policy.kind, FAKE_DROP);

    ASSERT_TRUE(script_parse("sleep 20", &s, &error));
    EXPECT_EQ(s.op, script_op::Sleep);
    EXPECT_EQ(s.a, 20u);
    ASSERT_TRUE(script_parse("setting 18 1", &s, &error));
    EXPECT_EQ(s.op, script_op::Setting);
    EXPECT_EQ(s.b, 1u);
    // The last cursors number is optional: with six numbers n[6] is left unset, and with seven it
    // takes the given value. n must hold 4294967295 as well as the negative value of the sync
    // line.
    ASSERT_TRUE(script_parse("cursors 4194305 12000 5000 4294967295 4294967295 210", &s, &error)) << error;
    EXPECT_EQ(s.op, script_op::Cursors);
    EXPECT_EQ(s.n[0], 4194305);
    EXPECT_EQ(s.n[5], 210);
    EXPECT_EQ(s.n[6], 0xFFFFFFFFLL); // no song start given: unset
    ASSERT_TRUE(script_parse("cursors 5 1 2 3 4 200 750", &s, &error)) << error;
    EXPECT_EQ(s.n[6], 750);
    // stored has the same seven-number shape as cursors, but all seven are required: the refusal
    // list rejects a six-number stored line.
    ASSERT_TRUE(script_parse("stored 5 1 2 3 4 200 0", &s, &error)) << error;
    EXPECT_EQ(s.op, script_op::Stored);
    ASSERT_TRUE(script_parse("sync 1 -3 0", &s, &error)) << error;
    EXPECT_EQ(s.op, script_op::Sync);
    EXPECT_EQ(s.n[1], -3);
    ASSERT_TRUE(script_parse("position 0 0 12000 180000", &s, &error)) << error;
    EXPECT_EQ(s.op, script_op::Position);
    EXPECT_EQ(s.n[3], 180000);
    ASSERT_TRUE(script_parse("shutdown", &s, &error)) << error;
    EXPECT_EQ(s.op, script_op::Shutdown);
    // Blank lines and comment lines, even indented ones, succeed with op None, so a runner can
    // skip them without treating them as errors.
    ASSERT_TRUE(script_parse("  # a comment", &s, &error));
    EXPECT_EQ(s.op, script_op::None);
    ASSERT_TRUE(script_parse("", &s, &error));
    EXPECT_EQ(s.op, script_op::None);
}

// Each line must both fail and leave a message. The lines cover an unknown message name, a missing
// or too large id, a key without a value, an unknown key, a value too large for its field, wrong
// argument counts, a non-number where a number belongs, and the unknown verbs rbox and jump.
TEST(BusTraceScript, RefusesWhatItDoesNotUnderstand) {
    const char *bad[] = {
        "post mNoSuchThing 0",         "post mLoadReq",
        "post mLoadReq 65536",         "post mLoadReq 0 track_id",
        "post mLoadReq 0 colour=3",    "post mLoadReq 0 track_id=99999999999",
        "sleep",                       "sleep -1",
        "sleep 10 20",                 "expect",
        "policy mLoadCmd maybe",       "policy mLoadCmd error",
        "policy mLoadCmd drop 3",      "rbox 0",
        "setting 18",                  "jump 3",
        "cursors 5 1 2 3 4",           "cursors 5 1 2 3 4 200 0 9",
        "stored 5 1 2 3 4 200",        "sync 1 x 0",
        "position 0 0 1",              "shutdown now",
        "sync 1 2 3 4 5 6 7 8 9",        "policy mLoadCmd error -1 x",
        "policy mLoadCmd error -1 5 6", "policy mLoadCmd confirm 5 6",
    };
    // A fresh s and error for each line, so a message left by an earlier case cannot satisfy the
    // check.
    for (const char *line : bad) {
        script_line s;
        std::string error;
        EXPECT_FALSE(script_parse(line, &s, &error)) << line;
        EXPECT_FALSE(error.empty()) << line;
    }
}

// A parameter is NAME=VALUE with a non-empty name that has no space in it; an empty value is
// allowed, and later lines use it.
TEST(BusTraceScript, ParametersFillAndChooseLines) {
    script_params params;
    ASSERT_TRUE(script_param("TYPE=1", &params));
    ASSERT_TRUE(script_param("START=3", &params));
    ASSERT_TRUE(script_param("EMPTY=", &params));
    ASSERT_FALSE(script_param("TYPE", &params));
    ASSERT_FALSE(script_param("=1", &params));
    ASSERT_FALSE(script_param("TY PE=1", &params));
    struct Case {
        const char *line;
        bool kept;
        const char *out;
    };
    // $NAME is replaced as plain text anywhere, even next to other text or inside braces
    // ("$TYPE$START{$EMPTY}" gives "13{}"). "if NAME=v1,v2 rest" keeps rest only when the value is
    // one of the listed ones, compared whole, so START=33 does not match 3. Comment lines are not
    // expanded.
    const Case cases[] = {
        {"setting 12 $TYPE", true, "setting 12 1"},
        {"post mNearSongEnd 0 index=$START", true, "post mNearSongEnd 0 index=3"},
        {"$TYPE$START{$EMPTY}", true, "13{}"},
        {"mPlayCmd 1 {track_id=102 rbox_id=2}", true, "mPlayCmd 1 {track_id=102 rbox_id=2}"},
        {"if START=3 expect mLEDChange 1 {value=1 key=1}", true, "expect mLEDChange 1 {value=1 key=1}"},
        {"if START=5,4,3 midi 91 0$TYPE 00", true, "midi 91 01 00"},
        {"if START=5,4 mNearSongEnd 0 {index=3}", false, ""},
        {"if START=33 sleep 1", false, ""},
        {"# $NOT_GIVEN stays in a comment", true, "# $NOT_GIVEN stays in a comment"},
        {"", true, ""},
    };
    for (const Case &c : cases) {
        // out and kept start opposite to what is expected, so a call that never writes them fails
        // the check.
        std::string out = "unset", error;
        bool kept = !c.kept;
        ASSERT_TRUE(script_expand(c.line, params, &out, &kept, &error)) << c.line << ": " << error;
        EXPECT_EQ(kept, c.kept) << c.line;
        // A dropped line's output is not specified, so it is compared only for kept lines.
        if (c.kept) {
            EXPECT_EQ(out, c.out) << c.line;
        }
    }
    // A parameter the file names but the command line does not give is an error, in a line that
    // does not count too: a misspelt name never passes silently.
    const char *bad[] = {"setting 12 $TYPO", "if START=9 sleep $TYPO", "if TYPO=1 sleep 1", "if START= sleep 1",
                         "if START=3", "if START sleep 1", "sleep 1$", "cost $ 5"};
    // An unknown name fails in a substitution, in the body of a line that is dropped, or in a
    // condition. An empty condition value, a condition without a body, a condition without '=', a
    // trailing lone $ and a $ followed by a space also fail.
    for (const char *line : bad) {
        std::string out, error;
        bool kept = true;
        EXPECT_FALSE(script_expand(line, params, &out, &kept, &error)) << line;
        EXPECT_FALSE(error.empty()) << line;
    }
}

} // namespace
