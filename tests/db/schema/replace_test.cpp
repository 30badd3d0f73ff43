// A database replacement cut short, in each state it can be found in at the next start: finished
// or undone so that the old file is never lost and never stands beside a new one that is used.
#include "db/schema/db_replace.h"
#include "db/library_env.h"

#include <filesystem>
#include <map>

namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>; // name in the folder -> content ("->" + target: a link)

class Replacement : public dbtest::LibraryEnv {
  protected:
    fs::path folder() const { return dir.path() / "card"; }
    std::string path() const { return (folder() / "x.db").string(); }
    void lay(const Files &files) const {
        fs::remove_all(folder());
        fs::create_directories(folder());
        for (const auto &[name, content] : files) {
            if (content.starts_with("->")) {
                fs::create_symlink(content.substr(2), folder() / name);
            } else {
                orvtest::writeFileBytes((folder() / name).string(), {content.begin(), content.end()});
            }
        }
    }
    Files found() const {
        Files files;
        for (const fs::directory_entry &entry : fs::directory_iterator(folder())) {
            const std::string name = entry.path().filename().string();
            if (entry.is_symlink()) {
                files[name] = "->" + fs::read_symlink(entry.path()).string();
            } else {
                const std::vector<unsigned char> bytes = orvtest::readFileBytes(entry.path().string());
                files[name] = std::string(bytes.begin(), bytes.end());
            }
        }
        return files;
    }
};

struct CutCase {
    const char *state;
    Files before, after;
    const char *placed; // the tag db_replace_recover returns
};

TEST_F(Replacement, ACutIsFinishedOrUndoneAtTheNextStart) {
    const std::string outside = (dir.path() / "outside.db").string();
    orvtest::writeFileBytes(outside, {'o'});
    const CutCase cases[] = {
        {"nothing to do", {{"x.db", "old"}, {"x.db.old-1", "older"}}, {{"x.db", "old"}, {"x.db.old-1", "older"}}, ""},
        {"cut while the new one was made",
         {{"x.db", "old"}, {"x.db.new", "part"}, {"x.db.new-journal", "j"}},
         {{"x.db", "old"}},
         ""},
        {"the new one whole, the old one not yet moved",
         {{"x.db", "old"}, {"x.db-wal", "log"}, {"x.db.next-corrupt", "new"}},
         {{"x.db", "old"}, {"x.db-wal", "log"}},
         ""},
        {"the old one moved aside",
         {{"x.db.old-1", "old"}, {"x.db.next-old", "new"}},
         {{"x.db", "new"}, {"x.db.old-1", "old"}},
         "old"},
        {"the damaged one moved aside, its log not yet",
         {{"x.db.corrupt-1", "old"}, {"x.db-wal", "log"}, {"x.db-shm", "index"}, {"x.db.next-corrupt", "new"}},
         {{"x.db", "new"}, {"x.db.corrupt-1", "old"}, {"x.db.old-1-wal", "log"}, {"x.db.old-1-shm", "index"}},
         "corrupt"},
        {"a new database with no old one", {{"x.db.next", "new"}}, {{"x.db", "new"}}, ""},
        {"a link in the new one's place",
         {{"x.db.old-1", "old"}, {"x.db.next-old", "->" + outside}},
         {{"x.db.old-1", "old"}, {"x.db.next-old", "->" + outside}},
         ""},
    };
    for (const CutCase &c : cases) {
        SCOPED_TRACE(c.state);
        lay(c.before);
        dbtest::Output out;
        EXPECT_EQ(db_replace_recover(path(), {"old", "corrupt"}), c.placed);
        EXPECT_EQ(found(), c.after) << out.text();
    }
    EXPECT_EQ(orvtest::readFileBytes(outside), std::vector<unsigned char>{'o'});
}

} // namespace
