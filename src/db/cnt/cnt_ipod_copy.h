// A portable player's database, read where libgpod may open it. libgpod opens what it parses by
// path: it follows a link planted on the player, waits for ever on a pipe in the database's
// place and reads a device node to its end. A player is a stranger's drive (its file system is
// a program, it may be pulled at any time), so the files libgpod parses are copied, each through
// the confined open and bounded in size, into a private folder of the unit's own, and libgpod
// is handed that folder, never the player.
#pragma once

#include <atomic>
#include <string>

namespace cnt {

// The bounds of the copy: the track database (the largest players hold some 40,000 tracks),
// compressed as it stands on the player and as the copy holds it inflated (libgpod reads it
// whole), and the device information files.
inline constexpr long long kIpodDatabaseMax = 64LL << 20;
inline constexpr long long kIpodDeviceInfoMax = 1LL << 20;

class IpodCopy {
  public:
    IpodCopy() = default;
    // Removes the private folder with everything in it.
    ~IpodCopy();
    IpodCopy(const IpodCopy &) = delete;
    IpodCopy &operator=(const IpodCopy &) = delete;

    // Copies what libgpod's parse reads of the player's control folder, its track database and
    // device information ("Device/SysInfo", "Device/SysInfoExtended", "Device/Preferences"),
    // under the control folder's own name, from mount_point into a new private folder. The track
    // database is the compressed "iTunes/iTunesCDB" where there is one (libgpod's choice too),
    // inflated here into the copy's "iTunes/iTunesDB", else "iTunes/iTunesDB" itself: libgpod never
    // inflates. Every level is opened as the confined open opens it: a link, a pipe, a device node
    // or another file system in any place is refused, a file past its bound (or one that
    // inflates past it, or does not inflate to its end) is refused, and the copy stops between
    // chunks once either flag is set. A refusal prints one line naming the file and why.
    // Returns: 0 with at least one track database copied; -ENOENT without a control folder or
    // track database, -ECANCELED when a flag stopped it, or the first refusal's -errno.
    int make(const char *mount_point, const std::atomic<bool> *shutting_down,
             const std::atomic<bool> *unload_requested);

    // Returns: the private folder to hand libgpod as the player's mount point (empty before make).
    const std::string &folder() const { return folder_; }

  private:
    std::string folder_;
};

// Returns: the control folder of the player at mount_point as a path below it, the first found
// of "iTunes_Control", "iPod_Control" and "iTunes/iTunes_Control" as libgpod looks for them, its
// levels matched without regard to case and opened as the confined open opens folders; empty
// when there is none (or it is a link, or it lies on another file system).
std::string ipod_control_folder(const char *mount_point);

} // namespace cnt
