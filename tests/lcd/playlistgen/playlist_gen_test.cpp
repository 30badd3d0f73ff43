// The playlist generator on stranger's drives: what it writes (the text, the names), and where
// it writes nothing: through a link, a pipe or a device node at a playlist's temporary or final
// name, into a playlists' folder that is a link, from a folder whose name holds a line break, or
// from folders swapped for links while it runs. Every file off the drive stays byte for byte as
// it was, and unread. Two folders of one playlist name write the first only; a run ends at its
// time or when asked; a listing's folders cost no memory each, and a listing that cannot be
// read keeps no descriptor.
#include "lcd/playlistgen/playlist_gen.h"

#include "support/alloccount.h"
#include "support/fds.h"
#include "support/plants.h"
#include "support/swapper.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <set>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// Folder listings fail on cue (as they would when memory is out): -1 for none, else the number of
// listings still to open before one fails.
std::atomic<int> g_listingsBeforeFailure{-1};

} // namespace

extern "C" DIR *fdopendir(int fd) {
    using Real = DIR *(*)(int);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "fdopendir"));
    if (g_listingsBeforeFailure.load() == 0) {
        g_listingsBeforeFailure = -1;
        errno = ENOMEM;
        return nullptr;
    }
    if (g_listingsBeforeFailure.load() > 0) --g_listingsBeforeFailure;
    return real(fd);
}

namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;

TEST(PlaylistGenText, SongsNamesAndLines) {
    for (const char *song : {"a.mp3", "b.MP3", "c.wav", "d.aif", "e.AIFF", "f.m4a", "g.mp4", "h.aac", "i.Flac", ".mp3"})
        EXPECT_TRUE(playlist_gen_is_song(song)) << song;
    for (const char *other : {"a.m3u", "mp3", "a.mp3.txt", "a.ogg", "", "a.fla"})
        EXPECT_FALSE(playlist_gen_is_song(other)) << other;
    for (const char *skipped : {"Quilo4_Database", "Quilo4_Playlists", ".Trashes", "."})
        EXPECT_TRUE(playlist_gen_skips_folder(skipped)) << skipped;
    EXPECT_FALSE(playlist_gen_skips_folder("Quilo4_Sessions"));
    EXPECT_FALSE(playlist_gen_plain("x\n"));
    EXPECT_FALSE(playlist_gen_plain("a\rb"));
    EXPECT_FALSE(playlist_gen_plain("del\x7f"));
    EXPECT_TRUE(playlist_gen_plain("Café Délice"));

    EXPECT_EQ(playlist_gen_name("Music/House", "sda1"), "Music_House");
    EXPECT_EQ(playlist_gen_name("", "sda1"), "sda1");
    EXPECT_EQ(playlist_gen_name("", ""), "root");
    EXPECT_EQ(playlist_gen_text("Music/House", {"a.flac", "b song.MP3", "v1.2.mp3"}),
              "#EXTM3U\r\n#EXTINF:0,a\r\n..\\Music\\House\\a.flac\r\n#EXTINF:0,b song\r\n..\\Music\\House\\b song.MP3\r\n"
              "#EXTINF:0,v1.2\r\n..\\Music\\House\\v1.2.mp3\r\n");
    EXPECT_EQ(playlist_gen_text("", {"top.wav"}), "#EXTM3U\r\n#EXTINF:0,top\r\n..\\top.wav\r\n");
}

// A drive of songs in folders, and off it a folder of songs and a file that links lead to.
class PlaylistGen : public testing::Test {
  protected:
    void SetUp() override {
        for (const char *song : {"Music/House/b.mp3", "Music/House/a.flac", "Music/notes.txt", "top.wav",
                                 "Quilo4_Database/analysis/x.mp3", ".hidden/y.mp3"})
            put(root + "/" + song);
        fs::create_directories(root + "/Quilo4_Playlists");
        fs::create_directories(outside + "/deep");
        for (const char *file : {"outside-song.mp3", "victim.m3u", "deep/outside-deep.mp3"}) {
            const std::string path = outside + "/" + file;
            orvtest::writeFileBytes(path, {'o', 'u', 't'});
            before[path] = {'o', 'u', 't'};
            orvtest::ageAccess(path);
        }
    }
    static void put(const std::string &path) {
        fs::create_directories(fs::path(path).parent_path());
        orvtest::writeFileBytes(path, {});
    }
    int run(const playlist_gen_limits &limits = {}) {
        const int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        testing::internal::CaptureStdout();
        const int rc = playlist_gen_run(fd, "drive", limits);
        lines = testing::internal::GetCapturedStdout();
        close(fd);
        return rc;
    }
    // The playlists' folder: each entry with its bytes ("->" and the target for a link).
    std::map<std::string, std::string> playlists() const {
        std::map<std::string, std::string> seen;
        for (const fs::directory_entry &e : fs::directory_iterator(root + "/Quilo4_Playlists")) {
            const std::string name = e.path().filename().string();
            if (e.is_symlink()) {
                seen[name] = "-> " + fs::read_symlink(e.path()).string();
            } else if (!e.is_regular_file()) {
                seen[name] = "(no file)";
            } else {
                const std::vector<unsigned char> bytes = orvtest::readFileBytes(e.path().string());
                seen[name] = std::string(bytes.begin(), bytes.end());
            }
        }
        return seen;
    }
    void expectOutsideUntouched() const {
        for (const auto &[path, bytes] : before) {
            EXPECT_TRUE(orvtest::unreadSinceAged(path)) << path << " was read";
            EXPECT_EQ(orvtest::readFileBytes(path), bytes) << path;
            orvtest::ageAccess(path);
        }
        EXPECT_EQ(fs::directory_iterator(outside + "/deep")->path().filename(), "outside-deep.mp3");
    }

    orvtest::TempDir dir;
    std::string root = dir.file("drive");
    std::string outside = dir.file("outside");
    std::map<std::string, std::vector<unsigned char>> before;
    std::string lines;
};

const std::string kHouse = "#EXTM3U\r\n#EXTINF:0,a\r\n..\\Music\\House\\a.flac\r\n#EXTINF:0,b\r\n..\\Music\\House\\b.mp3\r\n";
const std::string kTop = "#EXTM3U\r\n#EXTINF:0,top\r\n..\\top.wav\r\n";

TEST_F(PlaylistGen, OnePlaylistPerFolderOfSongsReplacingTheLastRun) {
    orvtest::writeFileBytes(root + "/Quilo4_Playlists/Music_House.m3u", {'o', 'l', 'd'});
    EXPECT_EQ(run(), 0) << lines;
    EXPECT_EQ(run(), 0) << lines;
    EXPECT_EQ(playlists(), (std::map<std::string, std::string>{{"Music_House.m3u", kHouse}, {"drive.m3u", kTop}}));
    EXPECT_NE(lines.find("playlist_gen: wrote Music_House.m3u (songs: 2)\n"), std::string::npos) << lines;
}

TEST_F(PlaylistGen, MakesThePlaylistsFolderButNeverFollowsOneThatIsALink) {
    fs::remove_all(root + "/Quilo4_Playlists");
    EXPECT_EQ(run(), 0) << lines;
    EXPECT_EQ(playlists().size(), 2u);
    fs::remove_all(root + "/Quilo4_Playlists");
    fs::create_directory_symlink(outside, root + "/Quilo4_Playlists");
    EXPECT_EQ(run(), 2);
    EXPECT_NE(lines.find("playlist_gen: Quilo4_Playlists is refused: it is a symbolic link"), std::string::npos) << lines;
    EXPECT_FALSE(fs::exists(outside + "/Music_House.m3u"));
    EXPECT_FALSE(fs::exists(outside + "/drive.m3u"));
    expectOutsideUntouched();
    fs::remove(root + "/Quilo4_Playlists");
    ASSERT_EQ(mkfifo((root + "/Quilo4_Playlists").c_str(), 0644), 0);
    EXPECT_EQ(run(), 2);
}

enum class Plant { LinkOut, Dangling, Fifo, Device, Folder };

struct PlantCase {
    const char *name; // in the playlists' folder
    Plant what;
    bool written;     // the playlist still reaches its place
};

TEST_F(PlaylistGen, WhatStandsAtAPlaylistsNameIsReplacedNeverWrittenThroughOrWaitedOn) {
    const PlantCase cases[] = {
        {".Music_House.m3u.tmp", Plant::LinkOut, true}, {"Music_House.m3u", Plant::LinkOut, true},
        {".Music_House.m3u.tmp", Plant::Dangling, true}, {"Music_House.m3u", Plant::Dangling, true},
        {".Music_House.m3u.tmp", Plant::Fifo, true},    {"Music_House.m3u", Plant::Fifo, true},
        {".Music_House.m3u.tmp", Plant::Device, true},  {"Music_House.m3u", Plant::Device, true},
        {".Music_House.m3u.tmp", Plant::Folder, false}, {"Music_House.m3u", Plant::Folder, false},
    };
    for (const PlantCase &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(static_cast<int>(c.what)));
        fs::remove_all(root + "/Quilo4_Playlists");
        fs::create_directories(root + "/Quilo4_Playlists");
        const std::string at = root + "/Quilo4_Playlists/" + c.name;
        switch (c.what) {
        case Plant::LinkOut: fs::create_symlink(outside + "/victim.m3u", at); break;
        case Plant::Dangling: fs::create_symlink(outside + "/made.m3u", at); break;
        case Plant::Fifo: ASSERT_EQ(mkfifo(at.c_str(), 0644), 0); break;
        case Plant::Device:
            if (getuid() != 0) continue;
            ASSERT_EQ(mknod(at.c_str(), S_IFCHR | 0644, makedev(1, 3)), 0);
            break;
        case Plant::Folder: fs::create_directories(at + "/inside"); break;
        }
        int rc = -1;
        // A pipe opened to be written would hold the run until a reader came.
        EXPECT_TRUE(orvtest::endsWithoutWaiting([&] { EXPECT_EQ(orvtest::realOpensDuring(at, [&] { rc = run(); }), 0); }, at));
        EXPECT_EQ(rc, c.written ? 0 : 1) << lines;
        const auto seen = playlists();
        EXPECT_EQ(seen.count("Music_House.m3u") == 1 && seen.at("Music_House.m3u") == kHouse, c.written);
        EXPECT_EQ(seen.at("drive.m3u"), kTop);
        EXPECT_FALSE(fs::exists(outside + "/made.m3u"));
        // Nothing is left at a temporary's name but what could not be replaced.
        EXPECT_EQ(fs::exists(fs::symlink_status(root + "/Quilo4_Playlists/.Music_House.m3u.tmp")),
                  c.what == Plant::Folder && std::string(c.name).starts_with("."));
        expectOutsideUntouched();
    }
}

// A folder named with a line break and a path after it: a reader of the folders' names line by
// line would take the rest for a folder of its own, off the drive.
TEST_F(PlaylistGen, NamesWithControlCharactersAreLeftOut) {
    const std::string broken = root + "/x\n" + outside;
    fs::create_directories(broken);
    put(broken + "/in-broken.mp3");
    put(root + "/Music/House/line\nbreak.mp3");
    EXPECT_EQ(run(), 0) << lines;
    EXPECT_EQ(playlists(), (std::map<std::string, std::string>{{"Music_House.m3u", kHouse}, {"drive.m3u", kTop}}));
    EXPECT_NE(lines.find("playlist_gen: left out a name with control characters in /\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("playlist_gen: left out a name with control characters in Music/House/\n"), std::string::npos)
        << lines;
    expectOutsideUntouched();
}

TEST_F(PlaylistGen, FoldersThatAreLinksOrOfAnotherDepthAreNotWalked) {
    fs::create_directory_symlink(outside, root + "/Music/Linked");
    std::string deep = root + "/deep";
    for (int level = 0; level < 4; ++level) deep += "/" + std::to_string(level);
    put(deep + "/deepest.mp3");
    put(root + "/deep/0/1/shallow.mp3");
    playlist_gen_limits limits;
    limits.max_depth = 3;
    EXPECT_EQ(run(limits), 0) << lines;
    EXPECT_EQ(playlists(), (std::map<std::string, std::string>{
                               {"Music_House.m3u", kHouse},
                               {"drive.m3u", kTop},
                               {"deep_0_1.m3u", "#EXTM3U\r\n#EXTINF:0,shallow\r\n..\\deep\\0\\1\\shallow.mp3\r\n"}}));
    EXPECT_NE(lines.find("playlist_gen: left out deep/0/1/2, folders nested deeper than 3\n"), std::string::npos)
        << lines;
    expectOutsideUntouched();
}

// "Music/House", "Music_House" and "MUSIC/HOUSE" all make "Music_House.m3u" (one file on FAT,
// whatever the case): the first folder walked keeps it, the others are left out with a line. So
// is a folder named as the drive itself, whose playlist the root's songs have.
TEST_F(PlaylistGen, TwoFoldersOfOnePlaylistNameWriteTheFirstOnly) {
    put(root + "/Music_House/c.mp3");
    put(root + "/MUSIC/HOUSE/d.mp3");
    put(root + "/drive/e.mp3");
    EXPECT_EQ(run(), 0) << lines;
    const auto seen = playlists();
    ASSERT_EQ(seen.size(), 2u) << lines;
    EXPECT_EQ(seen.at("drive.m3u"), kTop);
    const bool oneOfThem = std::any_of(seen.begin(), seen.end(), [](const auto &file) {
        return (file.first == "Music_House.m3u" &&
                (file.second == kHouse || file.second == "#EXTM3U\r\n#EXTINF:0,c\r\n..\\Music_House\\c.mp3\r\n")) ||
               (file.first == "MUSIC_HOUSE.m3u" &&
                file.second == "#EXTM3U\r\n#EXTINF:0,d\r\n..\\MUSIC\\HOUSE\\d.mp3\r\n");
    });
    EXPECT_TRUE(oneOfThem) << lines;
    std::size_t leftOut = 0;
    for (std::size_t at = lines.find("playlist_gen: left out "); at != std::string::npos;
         at = lines.find("playlist_gen: left out ", at + 1))
        ++leftOut;
    EXPECT_EQ(leftOut, 3u) << lines;
    EXPECT_NE(lines.find("playlist_gen: left out drive/, another folder's playlist is drive.m3u\n"), std::string::npos)
        << lines;
}

// A run past its time, or asked to stop, writes nothing more and says so.
TEST_F(PlaylistGen, ARunEndsWhenItsTimeIsUpOrItIsAskedTo) {
    playlist_gen_limits limits;
    limits.max_time = std::chrono::seconds(0);
    EXPECT_EQ(run(limits), 1);
    EXPECT_TRUE(playlists().empty());
    EXPECT_NE(lines.find("playlist_gen: stopped after 0 s, more are left\n"), std::string::npos) << lines;

    const std::atomic<bool> stop{true};
    limits = {};
    limits.stop = &stop;
    EXPECT_EQ(run(limits), 1);
    EXPECT_TRUE(playlists().empty());
    EXPECT_NE(lines.find("playlist_gen: stopped as asked, more are left\n"), std::string::npos) << lines;
}

// A playlist of thousands of songs deep down is megabytes of lines: written in pieces, all of them.
TEST_F(PlaylistGen, ALongPlaylistIsWrittenWhole) {
    std::string below = "Deep";
    for (int level = 0; level < 8; ++level) below += "/" + std::string(24, static_cast<char>('a' + level));
    std::vector<std::string> songs;
    for (int i = 0; i < 1500; ++i) songs.push_back(std::string(120, 's') + std::to_string(1000 + i) + ".mp3");
    for (const std::string &song : songs) put(root + "/" + below + "/" + song);
    EXPECT_EQ(run(), 0) << lines;
    const std::string text = playlists().at(playlist_gen_name(below, "drive") + ".m3u");
    EXPECT_GT(text.size(), 4u * 65536);
    EXPECT_EQ(text, playlist_gen_text(below, songs));
}

// A listing of thousands of folders of long names costs the walk no more memory than one of ten:
// the folders are read one at a time, never held as a list.
TEST_F(PlaylistGen, AListingsFoldersAreNotHeldInMemory) {
    const auto peakWith = [&](int folders) {
        fs::remove_all(root + "/wide");
        for (int i = 0; i < folders; ++i) fs::create_directories(root + "/wide/" + std::string(230, 'f') + std::to_string(i));
        const orvtest::HeapPeak peak;
        run();
        return peak.bytes();
    };
    const std::int64_t few = peakWith(10);
    const std::int64_t many = peakWith(2000);
    EXPECT_LT(many - few, 128 * 1024) << few << " bytes for ten folders, " << many << " for 2000";
}

// A folder whose listing cannot be had (memory out) is told, and its descriptor is closed.
TEST_F(PlaylistGen, AFolderThatCannotBeListedKeepsNoDescriptor) {
    for (int failing = 0; failing < 3; ++failing) { // the root, Music, Music/House
        SCOPED_TRACE(failing);
        const std::set<int> before = orvtest::openFds();
        g_listingsBeforeFailure = failing;
        run();
        g_listingsBeforeFailure = -1;
        EXPECT_EQ(orvtest::openFds(), before);
        EXPECT_NE(lines.find("cannot be listed: Cannot allocate memory\n"), std::string::npos) << lines;
    }
}

TEST_F(PlaylistGen, FoldersSwappedForLinksWhileItRunsListNothingOffTheDrive) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (int i = 0; i < 12; ++i) {
        const std::string folder = root + "/Music/f" + std::to_string(i);
        put(folder + "/song.mp3");
        const std::string link = root + "/.swap" + std::to_string(i);
        fs::create_directory_symlink(outside, link);
        pairs.emplace_back(folder, link);
    }
    long swaps = 0;
    for (int round = 0; round < 40 && !HasFailure(); ++round) {
        {
            orvtest::Swapper swapper(pairs);
            run();
            swaps += swapper.stop();
        }
        for (const auto &[name, text] : playlists()) {
            EXPECT_EQ(text.find("outside"), std::string::npos) << name << ": " << text;
            EXPECT_EQ(name.find("outside"), std::string::npos) << name;
        }
        expectOutsideUntouched();
    }
    EXPECT_GT(swaps, 200) << "the folders were hardly swapped";
}

} // namespace
