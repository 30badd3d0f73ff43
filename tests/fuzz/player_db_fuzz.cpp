// A player's compressed track database ("iTunesCDB") from untrusted bytes, copied for libgpod as
// the drive set-up copies it: inflated into the private copy's uncompressed database within its
// bound, or refused. What the copy holds is always a database header that says it is not
// compressed and gives the file's own length, never past the bound; nothing compressed is left
// in it for libgpod. Each input is copied on a thread with the stack of the drive set-up thread,
// which copies a player's files in the unit.
#include "db/cnt/cnt_ipod_copy.h"

#include "fuzz_scratch.h"
#include "quiet_output.h"
#include "tag_fuzz_support.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

void check(bool ok) {
    if (!ok) std::abort();
}

// One scratch player for the whole run; in memory where the host has a memory file system.
const fs::path &player() {
    static const fs::path root = [] {
        const fs::path made =
            fuzzscratch::folder(fs::is_directory("/dev/shm") ? "/dev/shm/player_db_fuzz" : "/tmp/player_db_fuzz");
        fs::create_directories(made / "iPod_Control/iTunes");
        fs::create_directories(made / "iPod_Control/Device");
        std::ofstream(made / "iPod_Control/Device/SysInfo") << "ModelNumStr: MA147\n";
        return made;
    }();
    return root;
}

std::uint32_t le32(const std::vector<unsigned char> &bytes, std::size_t at) {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

// Copies the player as the set-up does and checks what the copy holds.
void checkCopy() {
    cnt::IpodCopy copy;
    if (copy.make(player().c_str(), nullptr, nullptr) != 0) return;
    const fs::path itunes = fs::path(copy.folder()) / "iPod_Control/iTunes";
    check(!fs::exists(itunes / "iTunesCDB"));
    std::ifstream in(itunes / "iTunesDB", std::ios::binary);
    const std::vector<unsigned char> db((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    check(db.size() <= static_cast<std::size_t>(cnt::kIpodDatabaseMax));
    check(db.size() > 0xA8 && db[0] == 'm' && db[1] == 'h' && db[2] == 'b' && db[3] == 'd');
    check(db[0xA8] == 0);
    check(le32(db, 8) == db.size());
    check(le32(db, 4) <= db.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzquiet::silence();
    std::ofstream(player() / "iPod_Control/iTunes/iTunesCDB", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    tagfuzz::on_reader_stack(checkCopy);
    return 0;
}

