// Playlists on a drive: lines found under the mount point or the playlist's folder, the
// WINDOWS-1252 fall-back, the exported file byte for byte, and the round trip.
#include "db/cnt/cnt_m3u.h"

#include "db/connect/db_connection.h"
#include "db/drives/db_ids.h"
#include "db/drives/db_paths.h"
#include "db/cnt/cnt_m3u_lines.h"
#include "drive_env.h"
#include "support/plants.h"
#include "sys/proc/verbose.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using dbtest::Connection;
using dbtest::Output;
using dbtest::SongRow;

constexpr u32 kDrive = 1;

void touch(const fs::path &path, const std::string &text = "x") {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string readAll(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class M3u : public dbtest::DriveEnv {
  protected:
    void SetUp() override {
        DriveEnv::SetUp();
        addDrive(kDrive);
        addDrive(2);
        for (const auto &[id, path] : songs) {
            touch(root() / path.substr(1));
            addSong(kDrive, SongRow(id, path));
        }
        touch(root() / "Music/unknown.mp3");
        touch(dir.path() / "outside.mp3");
        fs::create_directories(root() / "Quilo4_Playlists");
    }

    fs::path root() const { return rootOf(kDrive); }
    std::string listPath() const { return (root() / "Quilo4_Playlists" / "list.m3u").string(); }

    // Imports the playlist file holding text (with work, when given); returns the song ids found.
    std::vector<u32> import(const std::string &text, std::string *out = nullptr, std::string *err = nullptr,
                            CntM3uWork *work = nullptr) {
        std::ofstream(listPath(), std::ios::binary | std::ios::trunc) << text;
        DbPlaylistRec *rec = cnt_build_m3u_plist_rec(listPath().c_str());
        EXPECT_NE(rec, nullptr);
        if (rec == nullptr) return {};
        rec->deviceID = kDrive;
        sqlite3 *con = nullptr;
        EXPECT_EQ(db_open_connection(ddbOf(kDrive).c_str(), &con), DBRC_OK);
        testing::internal::CaptureStderr();
        std::string printed;
        {
            Output captured;
            cnt_import_m3u_playlist(con, root().c_str(), rec, work);
            printed = captured.text();
        }
        const std::string errors = testing::internal::GetCapturedStderr();
        db_close_connection(con);
        if (out != nullptr) *out = printed;
        if (err != nullptr) *err = errors;
        std::vector<u32> ids(rec->songlist, rec->songlist + rec->list_length);
        for (u32 i = 0; i < rec->list_length; ++i) EXPECT_EQ(rec->devicelist[i], kDrive);
        db_free_plist_rec(rec);
        return ids;
    }

    static u32 song(u32 local) { return db_make_unique_id(local, kDrive); }

    const std::vector<std::pair<u32, std::string>> songs = {
        {1, "/Music/A/a.mp3"}, {2, "/Music/B/b.mp3"}, {3, "/Other/c.mp3"}, {4, "/Music/\xc3\xa9t\xc3\xa9.mp3"}};
};

TEST_F(M3u, LineCases) {
    fs::create_symlink(dir.path() / "outside.mp3", root() / "Music/link.mp3");
    struct Case {
        const char *line;
        std::vector<u32> ids;
    };
    const Case cases[] = {
        {"C:\\Music\\A\\a.mp3", {song(1)}},
        // Leading folders are dropped one by one until the rest is found under the mount point.
        {"X:\\Users\\dj\\Music\\B\\b.mp3", {song(2)}},
        {"/Deep/Er/Other/c.mp3", {song(3)}},
        {"../Other/c.mp3", {song(3)}},
        {"..\\Music\\A\\a.mp3", {song(1)}},
        {"D:rel.mp3", {}},
        {"http://host/Music/A/a.mp3", {}},
        {"file:///Music/A/a.mp3", {}},
        {"/Music/A", {}},
        {"/Music/unknown.mp3", {}},
        {"/Music/missing.mp3", {}},
        {"a.mp3", {}},
        {"#EXTINF:1,/Music/A/a.mp3", {}},
        // Paths that resolve outside the drive are not looked up.
        {"../../outside.mp3", {}},
        {"/Music/link.mp3", {}},
    };
    for (const Case &c : cases) EXPECT_EQ(import(std::string(c.line) + "\r\n"), c.ids) << c.line;
}

TEST_F(M3u, KeepsTheFileOrderAndRepeats) {
    std::string out;
    EXPECT_EQ(import("#EXTM3U\n/Other/c.mp3\nnowhere.mp3\nC:\\Music\\A\\a.mp3\n../Other/c.mp3\n", &out),
              (std::vector<u32>{song(3), song(1), song(3)}));
    EXPECT_NE(out.find("\tSkipping Windows drive letter: /Music/A/a.mp3\n"), std::string::npos) << out;
}

// The library's verbose lines on for one test.
class Verbose {
  public:
    Verbose() { verbose = true; }
    Verbose(const Verbose &) = delete;
    Verbose &operator=(const Verbose &) = delete;
    ~Verbose() { verbose = false; }
};

std::size_t occurrences(const std::string &text, const std::string &what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// "/a/a/a/.../Other/c.mp3" of at least bytes bytes: every leading folder but the last two misses.
std::string deepLine(std::size_t bytes) {
    std::string line = "/";
    while (line.size() + 11 < bytes) line += "a/";
    return line + "Other/c.mp3";
}

// A line longer than any path on a drive names no file of it: refused by its number without being
// printed, and never looked up; the lines around it are read as ever.
TEST_F(M3u, ALineLongerThanAnyPathIsRefusedByItsNumber) {
    const Verbose on;
    std::string out, err;
    EXPECT_EQ(import("#EXTM3U\n/Music/A/a.mp3\n" + deepLine(DB_DRIVE_PATH_MAX_BYTES + 100) + "\r\n/Music/B/b.mp3\n",
                     &out, &err),
              (std::vector<u32>{song(1), song(2)}));
    EXPECT_EQ(err, "Skipping line 3 of playlist " + listPath() + ": longer than a path on a drive (4095 bytes)\n");
    EXPECT_EQ(out.find("a/a/a/a/a/a"), std::string::npos) << out.substr(0, 2000);
}

// Within the limit, a line of thousands of folders tries only as many candidates as a kept path
// has levels, and a line of long folder names shows each candidate cut: the look-up and its
// verbose lines grow with the line, no faster.
TEST_F(M3u, ADeepLineTriesABoundedNumberOfCandidates) {
    std::string wide;
    while (wide.size() < DB_DRIVE_PATH_MAX_BYTES - 300) wide += "/" + std::string(200, 'w');
    for (const std::string &line : {deepLine(DB_DRIVE_PATH_MAX_BYTES - 100), wide + "/Other/c.mp3"}) {
        const Verbose on;
        std::string out;
        EXPECT_EQ(import(line + "\n", &out), (std::vector<u32>{song(3)})) << line.substr(0, 20);
        EXPECT_LE(occurrences(out, "Testing path"), DB_DRIVE_PATH_MAX_LEVELS) << line.substr(0, 20);
        EXPECT_LT(out.size(), 8192u) << line.substr(0, 20);
    }
}

// What stands on a line's way on a stranger's drive: a folder link on the drive, a link off it,
// links that loop, a pipe and a device node where a song would be. The drive's database is a
// stranger's too and lists them all, so whatever reached them would land in the list: nothing
// does, and nothing waits on the pipe. A line through a loop finds the real path once the
// folders through the link are dropped, as any other folder that leads nowhere.
TEST_F(M3u, NoLinkOnALinesWayIsFollowedAndOnlyARegularFileIsTaken) {
    const fs::path away = dir.path() / "away";
    touch(away / "secret.mp3");
    fs::create_directory_symlink("A", root() / "Music/Alias");
    fs::create_directory_symlink(away, root() / "Ext");
    fs::create_directory_symlink("..", root() / "Music/A/up");
    fs::create_directory_symlink(".", root() / "loop");
    fs::create_symlink(root() / "Music/A/a.mp3", root() / "Music/a-link.mp3");
    const fs::path pipe = root() / "Music/pipe.mp3";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
    const bool device = mknod((root() / "Music/null.mp3").c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0;
    const std::pair<u32, const char *> listed[] = {
        {10, "/Music/Alias/a.mp3"}, {11, "/Ext/secret.mp3"}, {12, "/Music/A/up/B/b.mp3"}, {13, "/loop/Other/c.mp3"},
        {14, "/Music/a-link.mp3"},  {15, "/Music/pipe.mp3"}, {16, "/Music/null.mp3"}};
    for (const auto &[id, path] : listed) addSong(kDrive, SongRow(id, path));
    struct Case {
        const char *line;
        std::vector<u32> ids;
    };
    const Case cases[] = {
        {"/Music/Alias/a.mp3", {}},
        {"../Music/Alias/a.mp3", {}},
        {"/Ext/secret.mp3", {}},
        {"/Music/A/up/B/b.mp3", {}},
        {"/Music/A/up/up/up/A/a.mp3", {}},
        {"/loop/Other/c.mp3", {song(3)}},
        {"/loop/loop/loop/loop/loop/loop/Music/A/a.mp3", {song(1)}},
        {"/Music/a-link.mp3", {}},
        {"/Music/pipe.mp3", {}},
        {"/Music/pipe.mp3/a.mp3", {}},
        {"/Music/null.mp3", {}},
    };
    for (const Case &c : cases) {
        if (!device && std::string(c.line) == "/Music/null.mp3") continue;
        std::vector<u32> ids;
        EXPECT_TRUE(orvtest::endsWithoutWaiting([&] { ids = import(std::string(c.line) + "\n"); }, pipe.string()))
            << c.line << ": waited on the pipe";
        EXPECT_EQ(ids, c.ids) << c.line;
    }
    if (!device) GTEST_SKIP() << "no device node here (mknod needs root)";
}

// A folder on the lines' way traded places with a link off the drive again and again while
// playlists are read (each import opens it anew): each line finds the drive's own song or
// nothing, never the file the link leads to, though the drive's database lists it at the same
// path.
TEST_F(M3u, AFolderSwappedWithALinkMidImportLeadsNowhereOffTheDrive) {
    const fs::path away = dir.path() / "away";
    touch(away / "secret.mp3");
    touch(root() / "Music/Sw/own.mp3");
    fs::create_directory_symlink(away, root() / "Music/Swapped");
    addSong(kDrive, SongRow(20, "/Music/Sw/own.mp3"));
    addSong(kDrive, SongRow(21, "/Music/Sw/secret.mp3"));
    std::atomic<bool> done{false};
    std::atomic<unsigned> swaps{0};
    std::thread swapper([&] {
        const std::string a = (root() / "Music/Sw").string(), b = (root() / "Music/Swapped").string();
        while (!done.load()) {
            if (renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) ++swaps;
        }
    });
    std::vector<u32> ids;
    for (int i = 0; i < 40; ++i) {
        const std::vector<u32> found = import("/Music/Sw/secret.mp3\n/Music/Sw/own.mp3\n");
        ids.insert(ids.end(), found.begin(), found.end());
    }
    done = true;
    swapper.join();
    EXPECT_GT(swaps.load(), 0u);
    for (const u32 id : ids) EXPECT_EQ(id, song(20));
}

std::string songLines(int count) {
    std::string text = "#EXTM3U\n";
    for (int i = 0; i < count; ++i) text += "/Music/A/a.mp3\n";
    return text;
}

std::string outOfSteps(const std::string &file, int line) {
    return "Stopped reading playlist " + file + " at line " + std::to_string(line) +
           ": the drive's playlists took all the work they may\n";
}

// The steps a drive's playlists take are counted together: where they run out the import ends,
// says so, and keeps what the lines before found; the next playlist of the drive finds none
// left.
TEST_F(M3u, TheWorkOfADrivesPlaylistsIsBoundedTogether) {
    CntM3uWork work;
    // The file's 158 bytes take three steps, "#EXTM3U" one, and each "/Music/A/a.mp3" four: its
    // line, the folders Music and A and the file. The fifth song's line runs out at A.
    work.steps_left = 3 + 1 + 4 * 4 + 2;
    std::string err;
    EXPECT_EQ(import(songLines(10), nullptr, &err, &work), std::vector<u32>(4, song(1)));
    EXPECT_EQ(err, outOfSteps(listPath(), 6));
    EXPECT_EQ(work.steps_left, 0u);
    EXPECT_EQ(import(songLines(1), nullptr, &err, &work), std::vector<u32>{});
    EXPECT_EQ(err, outOfSteps(listPath(), 1));
}

// A link loop back to the drive's root named on every line, each line as deep as a kept path
// may be: each folder tried through the link takes one step, not a walk round the loop.
TEST_F(M3u, ALinkLoopTakesOneStepPerFolderTried) {
    fs::create_directory_symlink(".", root() / "loop");
    std::string line;
    for (std::size_t i = 0; i + 1 < DB_DRIVE_PATH_MAX_LEVELS; ++i) line += "loop/";
    CntM3uWork work;
    const u64 before = work.steps_left;
    constexpr int kLines = 100;
    std::string text;
    for (int i = 0; i < kLines; ++i) text += "/" + line + "song.mp3\n/" + line + "Other/c.mp3\n";
    const std::vector<u32> ids = import(text, nullptr, nullptr, &work);
    EXPECT_EQ(ids, std::vector<u32>(kLines, song(3)));
    // Each path tried stops at its first "loop", and the song.mp3 missing at the root takes one
    // more. The second line's last DB_DRIVE_PATH_MAX_LEVELS levels are tried, the last of them
    // "Other/c.mp3" (two steps). Besides: the file's bytes and a step a line.
    EXPECT_EQ(before - work.steps_left, (text.size() + 63) / 64 + 2 * kLines + kLines * 2 * DB_DRIVE_PATH_MAX_LEVELS);
}

// A stop flag of the drive's set-up ends the import before its next line.
TEST_F(M3u, AStopFlagEndsTheImport) {
    for (const bool shutdown : {true, false}) {
        std::atomic<bool> set{true};
        CntM3uWork work;
        (shutdown ? work.shutdown : work.unload) = &set;
        EXPECT_EQ(import(songLines(3), nullptr, nullptr, &work), std::vector<u32>{}) << shutdown;
    }
}

// Only the first lines of a playlist are read: a file of line ends alone would otherwise be held
// as millions of strings.
TEST_F(M3u, OnlyTheFirstLinesAreRead) {
    std::string err;
    const std::vector<u32> ids =
        import(std::string(CNT_M3U_MAX_LINES - 1, '\n') + "/Music/A/a.mp3\n/Other/c.mp3\n", nullptr, &err);
    EXPECT_EQ(ids, std::vector<u32>{song(1)});
    EXPECT_EQ(err, "Reading only the first 200000 lines of playlist " + listPath() + "\n");
}

TEST_F(M3u, ByteOrderMarkWithoutHeaderKeepsTheFirstEntry) {
    EXPECT_EQ(import("\xEF\xBB\xBF/Music/A/a.mp3\r\n..\\Other\\c.mp3\r\n"), (std::vector<u32>{song(1), song(3)}));
    EXPECT_EQ(import("\xEF\xBB\xBF#EXTM3U\r\n/Music/B/b.mp3\r\n"), (std::vector<u32>{song(2)}));
}

TEST_F(M3u, Utf16PlaylistWithAByteOrderMarkKeepsTheFirstEntry) {
    // As Windows' Notepad saves a playlist in "Unicode": little-endian UTF-16 behind FF FE.
    std::string text = "\xFF\xFE";
    for (const char c : std::string("/Music/A/a.mp3\r\n/Other/c.mp3\r\n")) {
        text += c;
        text += '\0';
    }
    EXPECT_EQ(import(text), (std::vector<u32>{song(1), song(3)}));
}

TEST_F(M3u, Windows1252PlaylistFindsAccentedNames) {
    std::string err;
    EXPECT_EQ(import("/Music/A/a.mp3\n/Music/\xe9t\xe9.mp3\n/Music/B/b.mp3\n", nullptr, &err),
              (std::vector<u32>{song(1), song(4), song(2)}));
    EXPECT_EQ(err, "Reinterpreting playlist " + listPath() + " as WINDOWS-1252 encoding.\n");
}

TEST_F(M3u, ReadErrorKeepsWhatWasFound) {
    std::string err;
    EXPECT_EQ(import("/Music/A/a.mp3\n\xe9\n/Music/B/b\x81.mp3\n/Other/c.mp3\n", nullptr, &err),
              (std::vector<u32>{song(1)}));
    EXPECT_EQ(err.rfind("Reinterpreting playlist ", 0), 0u) << err;
    EXPECT_NE(err.find("Error reading playlist " + listPath() + ": "), std::string::npos) << err;
}

TEST_F(M3u, UnreadableFileLeavesAnEmptyList) {
    DbPlaylistRec *rec = db_alloc_playlist_rec();
    rec->filepath = db_alloc_rec_string((root() / "Quilo4_Playlists/none.m3u").c_str());
    rec->deviceID = kDrive;
    db_append_to_songlist(&rec->songlist, &rec->devicelist, &rec->list_length, song(1));
    cnt_import_m3u_playlist(nullptr, root().c_str(), rec);
    EXPECT_EQ(rec->list_length, 0u);
    EXPECT_EQ(rec->songlist, nullptr);
    db_free_plist_rec(rec);
}

TEST_F(M3u, RecordOfARegularFileOnly) {
    touch(listPath());
    DbPlaylistRec *rec = cnt_build_m3u_plist_rec(listPath().c_str());
    ASSERT_NE(rec, nullptr);
    EXPECT_STREQ(rec->name, "list");
    EXPECT_STREQ(rec->filepath, listPath().c_str());
    EXPECT_TRUE(std::regex_match(rec->modified, std::regex("\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d"))) << rec->modified;
    struct stat info {};
    ASSERT_EQ(stat(listPath().c_str(), &info), 0);
    EXPECT_EQ(rec->modified_u32, static_cast<u32>(info.st_mtime));
    db_free_plist_rec(rec);

    const fs::path link = root() / "Quilo4_Playlists/link.m3u";
    fs::create_symlink(listPath(), link);
    EXPECT_EQ(cnt_build_m3u_plist_rec(link.c_str()), nullptr);
    EXPECT_EQ(cnt_build_m3u_plist_rec(root().c_str()), nullptr);
    EXPECT_EQ(cnt_build_m3u_plist_rec(nullptr), nullptr);
}

TEST_F(M3u, AddsThePlaylistRowWithoutSongs) {
    touch(listPath());
    sqlite3 *con = nullptr;
    ASSERT_EQ(db_open_connection(ddbOf(kDrive).c_str(), &con), DBRC_OK);
    {
        Output quiet;
        EXPECT_EQ(cnt_add_m3u_plist_rec(con, root().c_str(), listPath().c_str(), 7), 1);
        EXPECT_EQ(cnt_add_m3u_plist_rec(con, root().c_str(), root().c_str(), 8), 0);
    }
    db_close_connection(con);
    EXPECT_EQ(onDrive(kDrive, "SELECT id || '|' || file_path || '|' || title || '|' || hex(songs) FROM Playlists;"),
              (std::vector<std::string>{"7|/Quilo4_Playlists/list.m3u|list|"}));
}

class M3uExport : public M3u {
  protected:
    // Writes a playlist of the drive with ids to listPath(); returns the result.
    dbRtnCode write(const std::vector<u32> &ids, std::string *out = nullptr) {
        DbPlaylistRec *rec = db_alloc_playlist_rec();
        rec->filepath = db_alloc_rec_string(listPath().c_str());
        rec->deviceID = kDrive;
        for (u32 id : ids) db_append_to_songlist(&rec->songlist, &rec->devicelist, &rec->list_length, id);
        Output captured;
        const dbRtnCode result = cnt_create_m3u_playlist(rec);
        if (out != nullptr) *out = captured.text();
        db_free_plist_rec(rec);
        return result;
    }
};

TEST_F(M3uExport, WritesExtendedM3uWithPathsFromThePlaylistFolder) {
    ASSERT_EQ(Connection(ddbOf(kDrive)).exec("UPDATE Songs SET playtime=215999 WHERE songid=1;"), SQLITE_OK);
    ASSERT_EQ(write({song(1)}), DBRC_OK);
    EXPECT_EQ(readAll(listPath()), "#EXTM3U\r\n#EXTINF:215,Title\r\n..\\Music\\A\\a.mp3\r\n");
}

TEST_F(M3uExport, SkipsMissingSongsAndSongsOfOtherDrives) {
    addSong(2, SongRow(1, "/Music/A/a.mp3"));
    std::string out;
    ASSERT_EQ(write({db_make_unique_id(1, 2), song(99), song(3)}, &out), DBRC_OK);
    EXPECT_EQ(readAll(listPath()), "#EXTM3U\r\n#EXTINF:200,Title\r\n..\\Other\\c.mp3\r\n");
    EXPECT_NE(out.find("DB: Error - Playlist entry appears to be from a different device"), std::string::npos);
}

TEST_F(M3uExport, TitleCannotBreakALine) {
    ASSERT_EQ(Connection(ddbOf(kDrive))
                  .exec("UPDATE Songs SET title='One' || char(13) || char(10) || '/etc/x' || char(9) || 'Two' "
                        "WHERE songid=2;"),
              SQLITE_OK);
    ASSERT_EQ(write({song(2)}), DBRC_OK);
    EXPECT_EQ(readAll(listPath()), "#EXTM3U\r\n#EXTINF:200,One  /etc/x Two\r\n..\\Music\\B\\b.mp3\r\n");
}

TEST_F(M3uExport, ReadsBackToTheSameSongs) {
    const std::vector<u32> ids = {song(4), song(2), song(1), song(3), song(2)};
    ASSERT_EQ(write(ids), DBRC_OK);
    const std::string text = readAll(listPath());
    EXPECT_EQ(import(text), ids);
}

TEST_F(M3uExport, RefusesALinkAndReportsFailures) {
    const fs::path target = dir.path() / "target.txt";
    touch(target, "keep");
    fs::create_symlink(target, listPath());
    std::string out;
    EXPECT_EQ(write({song(1)}, &out), DBRC_FILE_IO_ERROR);
    EXPECT_EQ(readAll(target), "keep");
    EXPECT_NE(out.find("CNT_M3U: cannot create"), std::string::npos) << out;

    fs::remove_all(root() / "Quilo4_Playlists");
    EXPECT_EQ(write({song(1)}), DBRC_FILE_IO_ERROR);
    EXPECT_EQ(cnt_create_m3u_playlist(nullptr), DBRC_DB_NOT_FOUND);
}

TEST_F(M3uExport, FullDriveIsAFailure) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    DbPlaylistRec *rec = db_alloc_playlist_rec();
    rec->filepath = db_alloc_rec_string("/dev/full");
    rec->deviceID = kDrive;
    Output quiet;
    EXPECT_EQ(cnt_create_m3u_playlist(rec), DBRC_FILE_IO_ERROR);
    db_free_plist_rec(rec);
}

TEST_F(M3uExport, DbctlExportsAndImportsBack) {
    const std::string drive = std::to_string(kDrive);
    dbtest::ToolRun run = dbtest::runDbctl({"m3u", "export", listPath(), drive, std::to_string(song(3)),
                                            std::to_string(song(1))});
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(readAll(listPath()), "#EXTM3U\r\n#EXTINF:200,Title\r\n..\\Other\\c.mp3\r\n"
                                   "#EXTINF:200,Title\r\n..\\Music\\A\\a.mp3\r\n");
    run = dbtest::runDbctl({"m3u", "import", listPath(), drive});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, std::to_string(song(3)) + "\n" + std::to_string(song(1)) + "\n");
    EXPECT_NE(dbtest::runDbctl({"m3u", "import", listPath(), "9"}).status, 0);
    EXPECT_NE(dbtest::runDbctl({"m3u", "import", root().string(), drive}).status, 0);
    EXPECT_EQ(dbtest::runDbctl({"m3u", "export", listPath(), drive, "x"}).status, 1);
    EXPECT_EQ(dbtest::runDbctl({"m3u", "list"}).status, 2);
}

} // namespace
