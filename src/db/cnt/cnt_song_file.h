// A song file as the tag and cover readers open it: once, confined to its drive (no link at any
// level, no pipe or device, nothing that waits; orv_drive_open_path). They read through this one
// descriptor, and the libraries that open by name only (TagLib) get a path that names it, so they
// read the file checked here whatever the song's own path leads to.
#pragma once

#include <string>

class CntSongFile {
  public:
    // Opens path for reading. A file the drive's open refuses has its line printed.
    explicit CntSongFile(const char *path);
    CntSongFile(const CntSongFile &) = delete;
    CntSongFile &operator=(const CntSongFile &) = delete;
    ~CntSongFile();

    // Returns: true when the file is open.
    bool ok() const { return fd_ >= 0; }
    // Returns: true when the open turned down what stands at the path (a link, a pipe, a device,
    // a folder) rather than failing on a missing or unreadable file.
    bool refused() const;
    int fd() const { return fd_; }
    // Returns: a path naming the open file, for a library that opens by name; valid while this
    // object lives.
    const char *path() const { return path_.c_str(); }

  private:
    int fd_;
    std::string path_;
};
