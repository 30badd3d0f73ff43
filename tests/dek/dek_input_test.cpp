// The receive parser: chunks in, events and the state left for the next read out.
#include "dek/dek_input.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<u8>;

// Each sink callback becomes one text event, so the whole run of a case compares against a single
// string.
class Recorder final : public dek_input_sink {
  public:
    void note_on(u8 note, u8 velocity) override { add("on " + std::to_string(note) + " " + std::to_string(velocity)); }
    void note_off(u8 note) override { add("off " + std::to_string(note)); }
    void control(u8 number, u8 value) override { add("cc " + std::to_string(number) + " " + std::to_string(value)); }
    void restart() override { add("restart"); }
    void invalid_byte(u8 byte) override { add("invalid " + std::to_string(byte)); }
    void unexpected_byte(u8 byte) override { add("unexpected " + std::to_string(byte)); }
    std::string events;

  private:
    // The separator goes only between events, so a run with no events stays the empty string that
    // the table uses for "nothing happened".
    void add(const std::string &event) { events += (events.empty() ? "" : "; ") + event; }
};

// Reads whitespace-separated hex tokens until the first one that does not parse, and truncates
// each value to a byte.
Bytes hex(const std::string &text) {
    Bytes out;
    std::istringstream in(text);
    for (unsigned value; in >> std::hex >> value;) out.push_back(static_cast<u8>(value));
    return out;
}

// Each entry of chunks is passed to its own dek_input_feed call in order, so a case can check what
// one read leaves for the next.
struct Case {
    const char *name;
    std::vector<std::string> chunks; // one read each
    const char *events;
    instate state;       // left for the next read
    const char *held;    // the valid bytes left in the buffer
    const char *version; // as dek_input_version copies it; empty: none
};

// The expected strings show that held covers only the bytes that stay valid after the last read. A
// split note keeps "90 05 7F", but an identity reply split over two reads keeps nothing and
// reports each byte of its tail as invalid.
const Case kCases[] = {
    {"note split across two reads", {"90", "05 7F"}, "on 5 127", CMDWAIT, "90 05 7F", ""},
    {"note held after the first read", {"90 05"}, "", CHWAIT, "90 05", ""},
    {"data byte with its top bit set restarts parsing there",
     {"90 05 91 40"}, "unexpected 145; invalid 145; invalid 64", CMDWAIT, "90 05", ""},
    {"controller values", {"B1 10 7F B0 10 7F"}, "cc 16 255; cc 16 127", CMDWAIT, "B1 10 7F B0 10 7F", ""},
    {"note-off", {"80 2A 00"}, "off 42", CMDWAIT, "80 2A 00", ""},
    {"C0 skips three bytes", {"C0 00 00 90 05 01"}, "on 5 1", CMDWAIT, "C0 00 00 90 05 01", ""},
    {"identity reply in one read",
     {"F0 7E 00 06 02 00 01 5A 2C 01 00 01 01 02 03 04 F7"}, "", CMDWAIT,
     "F0 7E 00 06 02 00 01 5A 2C 01 00 01 01 02 03 04 F7", "01 02 03 04"},
    {"identity reply in two reads is ignored",
     {"F0 7E 00 06 02 00 01 5A 2C", "01 00 01 01 02 03 04 F7"},
     "invalid 1; invalid 0; invalid 1; invalid 1; invalid 2; invalid 3; invalid 4; invalid 247", CMDWAIT, "", ""},
    {"board restart", {"F0 00 01 5A 7F F7"}, "restart", CMDWAIT, "F0 00 01 5A 7F F7", ""},
    {"an unknown system-exclusive message is skipped to its F7",
     {"F0 12 34 F7 90 07 01"}, "on 7 1", CMDWAIT, "F0 12 34 F7 90 07 01", ""},
    // A C0 cut short ends the read without looking past the valid bytes.
    {"C0 00 as the last bytes of a read", {"90 05 7F C0 00", "00 90 06 7F"}, "on 5 127; invalid 0; on 6 127",
     CMDWAIT, "90 06 7F", ""},
    // Stale bytes of an earlier read beyond the valid ones are no restart.
    {"F0 00 at the end of a read with a stale restart beyond it",
     {"F0 00 01 5A 7F F7", "F0 00"}, "restart", CMDWAIT, "F0 00", ""},
    {"restart and a press in one read", {"F0 00 01 5A 7F F7 90 05 7F"}, "restart; on 5 127", CMDWAIT,
     "F0 00 01 5A 7F F7 90 05 7F", ""},
    {"a restart cut short is dropped whole", {"F0 00 01 5A", "7F F7 90 05 7F"},
     "invalid 127; invalid 247; on 5 127", CMDWAIT, "90 05 7F", ""},
    {"an identity reply with a wrong header sets no version",
     {"F0 7E 00 06 02 00 01 5A 2C 02 00 01 01 02 03 04 F7"}, "", CMDWAIT,
     "F0 7E 00 06 02 00 01 5A 2C 02 00 01 01 02 03 04 F7", ""},
};

// Prints data only up to sys_write_index, so stale bytes beyond it never enter the comparison.
std::string hexOf(const dek_input &in) {
    std::string out;
    char two[4];
    for (int i = 0; i < in.sys_write_index; ++i) {
        std::snprintf(two, sizeof two, "%02X", in.data[static_cast<std::size_t>(i)]);
        out += (out.empty() ? "" : " ") + std::string(two);
    }
    return out;
}

// Each case gets a fresh parser and sink, so no state leaks from one case to the next.
TEST(DekInput, ChunksGiveTheirEventsAndLeaveTheirState) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        dek_input in;
        Recorder sink;
        for (const std::string &chunk : c.chunks) dek_input_feed(in, hex(chunk), sink);
        EXPECT_EQ(sink.events, c.events);
        EXPECT_EQ(in.state, c.state);
        EXPECT_EQ(hexOf(in), c.held);
        // The 9s would remain if dek_input_version reported success without writing, and the
        // compare would then fail.
        u8 version[4] = {9, 9, 9, 9};
        const int rc = dek_input_version(in, version);
        // An empty version string in the table means the parser must not have recorded a version,
        // so the call must return -1.
        if (*c.version == '\0') {
            EXPECT_EQ(rc, -1);
        } else {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(Bytes(version, version + 4), hex(c.version));
        }
    }
}

// A full buffer of 0xFF gives one invalid event per byte and ends with sys_write_index at 0. The
// data array still holds every 0xFF, so dropping bytes resets the index without clearing them.
TEST(DekInput, AStreamOfFFIsRemovedByteByByte) {
    dek_input in;
    Recorder sink;
    dek_input_feed(in, Bytes(dek_input::kSize, 0xFF), sink);
    EXPECT_EQ(in.sys_write_index, 0);
    EXPECT_EQ(in.state, CMDWAIT);
    std::string want;
    for (int i = 0; i < dek_input::kSize; ++i) want += (i == 0 ? "" : "; ") + std::string("invalid 255");
    EXPECT_EQ(sink.events, want);
    for (const u8 byte : in.data) EXPECT_EQ(byte, 0xFF);
}

// "B0 10" is held, so only kSize - 2 bytes of the larger chunk are taken. The first zero completes
// "cc 16 0", after which three bytes stay indexed and the whole size is free again.
TEST(DekInput, AReadNeverTakesMoreThanTheSpaceAfterAHeldMessage) {
    dek_input in;
    Recorder sink;
    dek_input_feed(in, hex("B0 10"), sink);
    ASSERT_EQ(dek_input_space(in), dek_input::kSize - 2);
    // A chunk larger than the space: its tail is cut off, the held message completes.
    Bytes chunk(dek_input::kSize, 0x00);
    dek_input_feed(in, chunk, sink);
    EXPECT_EQ(sink.events.substr(0, 8), "cc 16 0;");
    EXPECT_EQ(in.sys_write_index, 3);
    EXPECT_EQ(dek_input_space(in), dek_input::kSize);
}

// An empty read leaves CHWAIT and the two held bytes unchanged, so the single byte of the next
// read completes the note.
TEST(DekInput, AnEmptyReadKeepsAHeldMessage) {
    dek_input in;
    Recorder sink;
    dek_input_feed(in, hex("90 05"), sink);
    dek_input_feed(in, Bytes{}, sink);
    EXPECT_EQ(in.state, CHWAIT);
    dek_input_feed(in, hex("7F"), sink);
    EXPECT_EQ(sink.events, "on 5 127");
}

} // namespace
