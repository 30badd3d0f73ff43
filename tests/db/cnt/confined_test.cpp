// The tag and cover readers open a song (or a cover file) on a drive confined to it: a pipe, a
// device, a link that leads off the drive or a folder on the way linked off it, in the file's
// place, is refused at once with a line that names it, and what lies off the drive is not read
// (its bytes and its access time stay as they were). The same file, really on the drive, reads as
// before.
#include "db/cnt/cnt_cover.h"
#include "db/cnt/cnt_file_tags.h"
#include "db/cnt/cnt_picture.h"
#include "db/cnt/cnt_song_new.h"
#include "orvsys/driveopen.h"

#include "support/plants.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

std::string tagged(const std::string &name) {
    const char *dir = std::getenv("CNT_TAGGED_DIR");
    return std::string(dir != nullptr ? dir : "") + "/" + name;
}

enum class Plant { Fifo, Device, LinkOut, FolderLinkOut };

const char *nameOf(Plant plant) {
    switch (plant) {
    case Plant::Fifo:
        return "a pipe";
    case Plant::Device:
        return "a device";
    case Plant::LinkOut:
        return "a link off the drive";
    case Plant::FolderLinkOut:
        return "its folder linked off the drive";
    }
    return "";
}

// A registered drive with the song's folder, and beside it the outside folder with a copy of the
// song, two days unread.
struct Drive {
    orvtest::TempDir dir;
    std::string root = dir.file("drive");
    std::string outside = dir.file("outside");
    Drive() {
        fs::create_directories(root + "/Music");
        fs::create_directories(outside);
        orv_drive_roots_add(root.c_str());
    }
    ~Drive() { orv_drive_roots_remove(root.c_str()); }
    Drive(const Drive &) = delete;
    Drive &operator=(const Drive &) = delete;

    // Puts plant in the place of <root>/Music/<name>; the song read through it would be the
    // outside copy (a device reads as nothing). Returns: that copy, or empty when no device that
    // opens can be made here.
    std::string plant(Plant what, const std::string &name, const std::string &source) const {
        const std::string copy = outside + "/" + name;
        fs::copy_file(source, copy);
        orvtest::ageAccess(copy);
        switch (what) {
        case Plant::Fifo:
            mkfifo((root + "/Music/" + name).c_str(), 0644);
            break;
        case Plant::Device: {
            const std::string node = root + "/Music/" + name;
            if (mknod(node.c_str(), S_IFCHR | 0644, makedev(1, 3)) != 0) return "";
            const int probe = open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            if (probe < 0) return ""; // a "nodev" mount
            close(probe);
            break;
        }
        case Plant::LinkOut:
            fs::create_symlink(copy, root + "/Music/" + name);
            break;
        case Plant::FolderLinkOut:
            fs::remove_all(root + "/Music");
            fs::create_directory_symlink(outside, root + "/Music");
            break;
        }
        return copy;
    }
};

// Returns: the title the scan's tag reader finds, "refused" when it reads nothing.
std::string titleOf(const std::string &path) {
    DbSongRec *song = cnt_new_song_rec(1, 1, path.c_str(), 0);
    struct stat st {};
    lstat(path.c_str(), &st);
    const int result = cnt_read_file_tags(path.c_str(), static_cast<u64>(st.st_size), song);
    std::string title = result == 0 && song->title != nullptr ? song->title : "refused";
    db_free_song_rec(song);
    return title;
}

// Returns: "cover" when the cover reader finds a picture, else "none".
std::string coverOf(const std::string &path) {
    DbSongRec *song = cnt_new_song_rec(1, 1, path.c_str(), 0);
    GdkPixbuf *picture = cnt_get_album_art(song, 16, 16, false, nullptr);
    db_free_song_rec(song);
    if (picture == nullptr) return "none";
    g_object_unref(picture);
    return "cover";
}

// Returns: "cover" when a cover file decodes, else "none".
std::string coverFileOf(const std::string &path) {
    GdkPixbuf *picture = cnt_picture_decode_file(path.c_str(), 16, 16, false, nullptr, nullptr);
    if (picture == nullptr) return "none";
    g_object_unref(picture);
    return "cover";
}

struct Reader {
    const char *what;
    const char *fixture;
    const char *name; // on the drive
    std::string (*read)(const std::string &);
    const char *genuine; // what the reader finds in the file really on the drive
};

const Reader kReaders[] = {
    {"ID3 tags", "v23.mp3", "song.mp3", titleOf, "Caf\xc3\xa9 Title"},
    {"TagLib, MP4", "cover.m4a", "song.m4a", titleOf, "M4A Title"},
    {"TagLib, FLAC", "picture.flac", "song.flac", titleOf, "Flac Title"},
    {"TagLib, AIFF", "tagged.aiff", "song.aiff", titleOf, "Aiff Title"},
    {"TagLib, WAV", "riffinfo.wav", "riffinfo.wav", titleOf, "riffinfo"},
    {"ADTS with ID3", "m09_lower.aac", "song.aac", titleOf, "Adts Title"},
    {"ID3 cover", "v23.mp3", "song.mp3", coverOf, "cover"},
    {"MP4 cover", "cover.m4a", "song.m4a", coverOf, "cover"},
    {"cover file", "quadrants.jpg", "cover.jpg", coverFileOf, "cover"},
};

TEST(CntConfined, GenuineSongsOnADriveReadAsBefore) {
    ASSERT_NE(std::getenv("CNT_TAGGED_DIR"), nullptr) << "the fixtures come from make_tagged.sh";
    for (const Reader &r : kReaders) {
        Drive d;
        const std::string song = d.root + "/Music/" + r.name;
        fs::copy_file(tagged(r.fixture), song);
        EXPECT_EQ(r.read(song), r.genuine) << r.what;
    }
}

TEST(CntConfined, EveryReaderRefusesWhatIsPlantedInASongsPlace) {
    ASSERT_NE(std::getenv("CNT_TAGGED_DIR"), nullptr) << "the fixtures come from make_tagged.sh";
    {
        const orvtest::TempDir probe;
        if (!orvtest::readsMoveAccessTimes(probe.path().string())) GTEST_SKIP() << "reads move no access time here (noatime)";
    }
    for (const Reader &r : kReaders) {
        for (const Plant plant : {Plant::Fifo, Plant::Device, Plant::LinkOut, Plant::FolderLinkOut}) {
            SCOPED_TRACE(std::string(r.what) + ", " + nameOf(plant));
            Drive d;
            const std::string song = d.root + "/Music/" + r.name;
            const std::string copy = d.plant(plant, r.name, tagged(r.fixture));
            if (copy.empty()) {
                std::printf("no device node that opens can be made here: the device row is left out\n");
                continue;
            }
            const auto before = orvtest::readFileBytes(copy);
            orvtest::ageAccess(copy);
            std::string found;
            testing::internal::CaptureStdout();
            const bool ended = orvtest::endsWithoutWaiting([&] { found = r.read(song); }, song);
            const std::string out = testing::internal::GetCapturedStdout();
            EXPECT_TRUE(ended) << "the reader waited on the pipe";
            EXPECT_NE(found, r.genuine);
            EXPECT_NE(out.find("Drive: " + song + " is refused: "), std::string::npos) << out;
            EXPECT_TRUE(orvtest::unreadSinceAged(copy)) << "the file off the drive was read";
            EXPECT_EQ(orvtest::readFileBytes(copy), before);
        }
    }
}

} // namespace
