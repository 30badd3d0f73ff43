// Letter and tempo jumps in the sorted song lists, checked against a model that counts rows of
// an EURO-ordered dump with the collation itself.
#include "db/browse/db_jump.h"
#include "db/browse/db_jump_tables.h"
#include "db/text/db_unaccent.h"
#include "db/drive_env.h"
#include "sys/msg/msgvocab.h"
#include "sys/proc/verbose.h"
#include "db/text_gen.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using V = std::vector<std::string>;

// Each step gives a character and the ones the two tables move it to: space, digits, letters, then
// the punctuation runs '!'..'/', ':'..'@', '['..'`' and '{'..'~', wrapping back to space; control
// characters map to 0 both ways.
TEST(JumpTables, StepThroughTheCycle) {
    struct Step {
        u8 from;
        u8 next;
        u8 previous;
    };
    const Step steps[] = {
        {' ', '0', '~'}, {'0', '1', ' '}, {'9', 'A', '8'}, {'A', 'B', '9'}, {'a', 'b', '9'}, {'Z', '!', 'Y'},
        {'z', '!', 'y'}, {'!', '"', 'z'}, {'/', ':', '.'}, {':', ';', '/'}, {'@', '[', '?'}, {'[', '\\', '?'},
        {'`', '{', '_'}, {'{', '|', '`'}, {'~', ' ', '}'}, {31, 0, 0},      {0, 0, 0},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(static_cast<int>(s.from));
        EXPECT_EQ(db_az_increment[s.from], s.next);
        EXPECT_EQ(db_az_decrement[s.from], s.previous);
    }
    EXPECT_EQ(db_az_increment[127], 0);
    // 127 has no forward step but steps back to '~'.
    EXPECT_EQ(db_az_decrement[127], '~');
    // Every printable character steps to a printable one both ways.
    for (u32 c = 32; c < 127; ++c) {
        EXPECT_GE(db_az_increment[c], 32) << c;
        EXPECT_GE(db_az_decrement[c], 32) << c;
    }
}

// Each pair is a Latin-1 code point and the letter the table expects for it; 0 means the code
// point has no letter to jump to.
TEST(JumpTables, LetterLookupFoldsLatin1) {
    const std::pair<u32, u32> cases[] = {{'b', 'b'}, {0xC9, 'e'}, {0xE9, 'E'}, {0xFF, 'Y'}, {0x8C, 'o'},
                                         {0xC8, 0},  {0xD7, 0},   {0x1F, 0},   {0x7F, 0},   {0xFD, 0}};
    for (const auto &[cp, letter] : cases) EXPECT_EQ(gunicharUnaccent[cp], letter) << cp;
}

// The independent model: counts rows of the dump, comparing with the collation function.
class JumpModel {
  public:
    // Expects the titles already in ascending EURO order, as dump() returns them.
    explicit JumpModel(V titles_ascending) : titles_(std::move(titles_ascending)) {}

    // Code points above 0xFF give -1, and ones without a letter start from '~'. Moving forward in
    // an ascending list, or back in a descending one, walks the cycle upwards from a count of 0;
    // otherwise it walks downwards from the current letter's count. The walk returns the first
    // count that differs from the start or is not positive, and a descending list subtracts one
    // from a positive count.
    int jump(u32 cp, bool fwd, bool asc) const {
        if (cp > 0xFF) return -1;
        u32 c = gunicharUnaccent[cp];
        if (c == 0) c = '~';
        const bool up = fwd == asc;
        const int start = up ? 0 : count(c, asc);
        for (int i = 0; i < DB_AZ_MAX_STEPS; ++i) {
            c = up ? db_az_increment[c] : db_az_decrement[c];
            const int n = count(c, asc);
            if (n != start || n <= 0) return !asc && n > 0 ? n - 1 : n;
        }
        return !asc && start > 0 ? start - 1 : start;
    }

  private:
    // Ascending counts titles that sort before the one-letter key; descending counts titles at or
    // after it.
    int count(u32 c, bool asc) const {
        const std::string key(1, static_cast<char>(c));
        int n = 0;
        for (const std::string &t : titles_) n += asc ? dbtest::euro(t, key) < 0 : dbtest::euro(t, key) >= 0;
        return n;
    }
    V titles_;
};

class Jump : public dbtest::DriveEnv {
  protected:
    // All titles go in one transaction; ids keep rising across calls, and each row gets a tempo of
    // 60 plus id * 7 mod 150, so from 60 to 209.
    void addTitles(const V &titles) {
        dbtest::Connection con(ldbPath());
        ASSERT_EQ(con.exec("BEGIN;"), SQLITE_OK);
        for (const std::string &t : titles) {
            ++id_;
            sqlite3_stmt *stmt = nullptr;
            ASSERT_EQ(sqlite3_prepare_v2(
                          con.get(),
                          "INSERT INTO Songs (songid, title, artist, album, genre, comments, bpm_tapped, "
                          "playtime, is_analysed) VALUES (?1, ?2, 'A', 'B', 'G', 'C', ?3, 1, 0);",
                          -1, &stmt, nullptr),
                      SQLITE_OK);
            sqlite3_bind_int(stmt, 1, static_cast<int>(id_));
            sqlite3_bind_text(stmt, 2, t.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(stmt, 3, 60 + static_cast<int>(id_ * 7 % 150));
            EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE);
            sqlite3_finalize(stmt);
        }
        ASSERT_EQ(con.exec("COMMIT;"), SQLITE_OK);
    }
    V dump() const {
        // Sorted by title, then artist, then songid, so rows with equal titles still have a fixed
        // order.
        return onLocal("SELECT title FROM Songs ORDER BY title COLLATE EURO, artist COLLATE EURO, songid;");
    }
    // These ids start at 1001, away from the ids addTitles gives, and each row goes in on its own
    // connection.
    void addTempos(std::initializer_list<int> tempos) const {
        u32 id = 1000;
        for (const int t : tempos)
            ASSERT_EQ(
                dbtest::Connection(ldbPath()).exec(
                    "INSERT INTO Songs (songid, title, artist, bpm_tapped, playtime, is_analysed) VALUES (" +
                    std::to_string(++id) + ", 'T', 'A', " + std::to_string(t) + ", 1, 0);"),
                SQLITE_OK);
    }
    u32 id_ = 0;
};

// The first code point of a title, as the interface reads it from the cell.
u32 firstCodePoint(const std::string &t) {
    // Decodes one UTF-8 sequence of up to three bytes; for example "\xC3\x89" gives (0x03 << 6) |
    // 0x09 = 0xC9, and "\xE6\x9D\xB1" gives 0x6771, which is above 0xFF.
    const auto *p = reinterpret_cast<const unsigned char *>(t.c_str());
    if (p[0] < 0x80) return p[0];
    if (p[0] < 0xE0) return ((p[0] & 0x1Fu) << 6) | (p[1] & 0x3Fu);
    return ((p[0] & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
}

TEST_F(Jump, LetterJumpsMatchTheDumpBothWaysInBothOrders) {
    const V titles = {"Apple",
                      "apricot",
                      "\xC3\x89mile",
                      "Eagle",
                      "\xC3\xA9t\xC3\xA9",
                      "Banana",
                      "Zebra",
                      "zulu",
                      "1999",
                      "2 Unlimited",
                      "808 State",
                      "!Bang",
                      "!!!",
                      "~Tilde",
                      "~~Unknown~~",
                      "(Intro)",
                      "(Outro)",
                      "[Live]",
                      "@Home",
                      "Ørsted",
                      "\xC3\x91u",
                      "Nu",
                      "\xC3\x98",
                      "Cafe",
                      "Caf\xC3\xA9",
                      "Mango",
                      "mango",
                      "Quiet",
                      "\xC3\x9C"
                      "ber",
                      "\xE6\x9D\xB1"};
    // Catches two adjacent literals merging into one title through a lost comma, as "\xC3\x9C"
    // "ber" is meant to.
    ASSERT_EQ(titles.size(), 30u);
    addTitles(titles);
    const JumpModel model(dump());
    for (const std::string &t : titles) {
        for (const bool fwd : {true, false}) {
            for (const bool asc : {true, false}) {
                SCOPED_TRACE(t + (fwd ? " fwd" : " back") + (asc ? " asc" : " desc"));
                const u32 cp = firstCodePoint(t);
                // The sort code and the asc flag are kept in step, so every title is checked in
                // both directions in both orders.
                EXPECT_EQ(db_get_a_z_offset(cp, 0, asc ? DB_SORT_TITLE : DB_SORT_TITLE_DESC, fwd, asc),
                          model.jump(cp, fwd, asc));
            }
        }
    }
    EXPECT_EQ(db_get_a_z_offset(0x100, 0, DB_SORT_TITLE, true, true), -1);
    // Outside the title and tempo sorts, the test expects the jump to give row 0.
    EXPECT_EQ(db_get_a_z_offset('A', 0, DB_SORT_SESSIONS, true, true), 0);
}

TEST_F(Jump, WalksStayWithinOneCycleOnRandomTitles) {
    // Fixed seeds make every round repeatable.
    dbtest::TextGen gen(40);
    std::mt19937 rng(40);
    for (int round = 0; round < 6; ++round) {
        ASSERT_EQ(dbtest::Connection(ldbPath()).exec("DELETE FROM Songs;"), SQLITE_OK);
        V titles;
        // Up to 39 titles, and possibly none, so an empty list is covered as well.
        const int n = static_cast<int>(rng() % 40);
        for (int i = 0; i < n; ++i) titles.push_back(gen.next());
        addTitles(titles);
        for (int k = 0; k < 20; ++k) {
            // Code points run up to 259, so some fall above 0xFF and must give -1.
            const u32 cp = rng() % 260;
            const bool fwd = rng() % 2 != 0;
            const bool asc = rng() % 2 != 0;
            // With verbose on, each "DB: Get AZ Offset" line in the output is counted, and the
            // walk may write at most DB_AZ_MAX_STEPS + 1 of them.
            verbose = true;
            dbtest::Output out;
            const int result = db_get_a_z_offset(cp, 0, asc ? DB_SORT_ARTIST : DB_SORT_ARTIST_DESC, fwd, asc);
            const std::string &text = out.text();
            verbose = false;
            int steps = 0;
            for (std::size_t at = text.find("DB: Get AZ Offset"); at != std::string::npos;
                 at = text.find("DB: Get AZ Offset", at + 1))
                ++steps;
            EXPECT_LE(steps, DB_AZ_MAX_STEPS + 1) << cp;
            EXPECT_GE(result, -1);
            // The result is either -1 or a row position within the list, the end included.
            EXPECT_LE(result, static_cast<int>(titles.size()));
        }
    }
}

TEST_F(Jump, TempoJumps) {
    // In ascending order the rows are 85, 120, 124, 128, 140, 295 and 320, at positions 0 to 6.
    addTempos({85, 120, 124, 128, 140, 295, 320});
    struct Case {
        int tempo;
        bool fwd;
        bool asc;
        // A row of -1 means the jump runs past the end of the list.
        int row;
    };
    const Case cases[] = {
        {85, true, true, 1},   // ascending, on: first row at 90 or more
        {120, true, true, 4},  // past the 120s
        {128, false, true, 0}, // back from the 120s: the 80s group
        {85, false, true, 0},  // back from the lowest group
        {350, false, true, 5}, // capped at 300 first: tries 290
        {85, true, false, -1}, // descending, on from the lowest group: the end
        {120, true, false, 6}, // descending, on from the 120s: rows of 80 and more, minus 1
        {320, true, false, 1}, {124, false, false, 2}, // descending, back: rows of 130 and more, minus 1
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.tempo) + (c.fwd ? " fwd" : " back") + (c.asc ? " asc" : " desc"));
        EXPECT_EQ(db_get_a_z_offset('A', c.tempo, c.asc ? DB_SORT_BPM : DB_SORT_BPM_DESC, c.fwd, c.asc),
                  c.row);
    }
}

TEST_F(Jump, TempoJumpOnAnEmptyDescendingListIsMinusOne) {
    // A descending tempo list with no rows gives -1 in both directions.
    EXPECT_EQ(db_get_a_z_offset('A', 120, DB_SORT_BPM_DESC, false, false), -1);
    EXPECT_EQ(db_get_a_z_offset('A', 120, DB_SORT_BPM_DESC, true, false), -1);
}

} // namespace
