// A database replacement cut short, in each state it can be found in at the next start: finished
// or undone so that the old file is never lost and never stands beside a new one that is used.
#include "db/schema/db_replace.h"
#include "db/connect/db_fs.h"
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
    void lay(const Files &files) const { lay(folder(), files); }
    static void lay(const fs::path &folder, const Files &files) {
        fs::remove_all(folder);
        fs::create_directories(folder);
        for (const auto &[name, content] : files) {
            if (content.starts_with("->")) {
                fs::create_symlink(content.substr(2), folder / name);
            } else {
                orvtest::writeFileBytes((folder / name).string(), {content.begin(), content.end()});
            }
        }
    }
    Files found() const { return found(folder()); }
    static Files found(const fs::path &folder) {
        Files files;
        for (const fs::directory_entry &entry : fs::directory_iterator(folder)) {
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

// A drive's database folder is a stranger's: one that is a link (or is swapped for one after
// the folder was checked) leads no rename or deletion to the folder it names. Each case runs on
// a real database folder (the files move as asked) and on one that is a link off the drive
// (the folder it names keeps every file as it was).
struct DatabaseFolderCase {
    const char *action;
    Files before, after;
    void (*run)(const std::string &path);
};

TEST_F(Replacement, ADriveDatabaseFolderThatIsALinkHasNothingRenamedOrDeleted) {
    const DatabaseFolderCase cases[] = {
        {"kept aside",
         {{"Korvel_DJ_DB.db", "db"}, {"Korvel_DJ_DB.db-wal", "log"}, {"Korvel_DJ_DB.db.corrupt-1", "older"}},
         {{"Korvel_DJ_DB.db.corrupt-1", "older"}, {"Korvel_DJ_DB.db.corrupt-2", "db"},
          {"Korvel_DJ_DB.db.corrupt-2-wal", "log"}},
         [](const std::string &path) { db_move_aside(path, "corrupt"); }},
        {"deleted with its side files",
         {{"Korvel_DJ_DB.db", "db"}, {"Korvel_DJ_DB.db-journal", "j"}, {"Korvel_DJ_DB.db-shm", "index"}},
         {},
         [](const std::string &path) { db_delete_with_companions(path); }},
        {"a cut build deleted, a whole one put in place",
         {{"Korvel_DJ_DB.db.new", "part"}, {"Korvel_DJ_DB.db.next-corrupt", "new"},
          {"Korvel_DJ_DB.db.corrupt-1", "old"}},
         {{"Korvel_DJ_DB.db", "new"}, {"Korvel_DJ_DB.db.corrupt-1", "old"}},
         [](const std::string &path) { db_replace_recover(path, {"corrupt"}); }},
        {"the old one kept aside for the new one",
         {{"Korvel_DJ_DB.db", "old"}, {"Korvel_DJ_DB.db.next-corrupt", "new"}},
         {{"Korvel_DJ_DB.db", "new"}, {"Korvel_DJ_DB.db.corrupt-1", "old"}},
         [](const std::string &path) {
             std::string aside;
             db_replace_place(path, "corrupt", &aside);
         }},
    };
    const fs::path root = dir.path() / "drive", database = root / "Quilo4_Database", outside = dir.path() / "outside";
    const std::string path = (database / "Korvel_DJ_DB.db").string();
    for (const DatabaseFolderCase &c : cases) {
        SCOPED_TRACE(c.action);
        dbtest::Output out;
        lay(database, c.before);
        c.run(path);
        EXPECT_EQ(found(database), c.after) << out.text();

        fs::remove_all(database);
        lay(outside, c.before);
        fs::create_directory_symlink(outside, database);
        c.run(path);
        EXPECT_EQ(found(outside), c.before) << out.text();
        EXPECT_TRUE(fs::is_symlink(database));
        fs::remove(database);
    }
}

} // namespace
