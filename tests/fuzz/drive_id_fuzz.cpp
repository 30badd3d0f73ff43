// A drive's id file from untrusted bytes: the first byte chooses what lies at the id file's
// place on the drive (a regular file, a folder, links, a named pipe, nothing), the rest is the
// file's content. Reading must never wait, never follow a link, and give an id only from a
// regular file: its first line, cut to the longest id.
#include "sys/hotplug/driveid.h"
#include "sys/hotplug/hotplug_rules.h"

#include "fuzz_scratch.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

enum Place { kFile, kFolder, kLinkedFile, kLinkedFolder, kPipe, kNothing, kPlaceCount };

void check(bool ok) {
    if (!ok) std::abort();
}

// One scratch drive for the whole run, emptied before each input; in memory where the host
// has a memory file system, so that runs are not held up by a disk.
const fs::path &drive() {
    static const fs::path root =
        fuzzscratch::folder(fs::is_directory("/dev/shm") ? "/dev/shm/drive_id_fuzz" : "/tmp/drive_id_fuzz");
    return root;
}

void writeFile(const fs::path &path, std::string_view content) {
    std::ofstream(path, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
}

void checkLine(const std::string &id) {
    check(id.size() <= UDEV_DRIVE_ID_MAX);
    check(id.find_first_of(std::string_view("\n\r\0", 3)) == std::string::npos);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const auto place = static_cast<Place>(data[0] % kPlaceCount);
    const std::string_view content(reinterpret_cast<const char *>(data) + 1, size - 1);
    checkLine(udev_drive_id_line(content));

    const fs::path mount = drive() / "mnt";
    const fs::path outside = drive() / "outside";
    std::error_code ignored;
    fs::remove_all(mount, ignored);
    fs::remove_all(outside, ignored);
    fs::create_directories(mount);
    fs::create_directories(outside);
    const fs::path folder = mount / UDEV_DB_FOLDER;
    const fs::path file = folder / UDEV_DRIVE_ID_FILE;
    if (place == kLinkedFolder) {
        writeFile(outside / UDEV_DRIVE_ID_FILE, content);
        fs::create_directory_symlink(outside, folder);
    } else {
        fs::create_directories(folder);
    }
    switch (place) {
    case kFile:
        writeFile(file, content);
        break;
    case kFolder:
        fs::create_directories(file);
        break;
    case kLinkedFile:
        writeFile(outside / "id", content);
        fs::create_symlink(outside / "id", file);
        break;
    case kPipe:
        check(mkfifo(file.c_str(), 0600) == 0);
        break;
    default:
        break;
    }

    std::string id;
    const bool read = udev_drive_id_read(mount.string(), &id);
    if (read) checkLine(id);
    const std::string expected = udev_drive_id_line(content);
    check(read == (place == kFile && !expected.empty()));
    if (read) check(id == expected);
    return 0;
}
