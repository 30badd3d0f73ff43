// Whether a drive is still mounted where it was announced. Between a drive's arrival and its
// set-up the drive may be pulled: its mount point is then a bare folder of the unit's own file
// system, and whatever is made "on the drive" would land on the unit's card for good. So a drive
// counts as mounted only when the mount table lists its mount point and the folder there lies on
// another file system than the folder that holds it.
#pragma once

#include <string>

// Opens the folder mountpoint when a file system is mounted there now: the mount table
// (platform_path(PLATFORM_MOUNTS)) has an entry for it, and the folder's device differs from its
// parent's. The check is made on the opened folder, so what is made through the descriptor (or
// orv_path_of_fd of it) lands on the file system that was checked, even when it is unmounted
// meanwhile.
// Returns: the descriptor (a folder, close-on-exec; the caller closes it), or -1 with *why (when
// not null) set to the reason for a log line: "it is gone", "it is no folder", "it is not in the
// mount table", "it cannot be read", "it lies on its parent's file system".
int udev_open_mounted(const std::string &mountpoint, std::string *why = nullptr);

// Returns: true when udev_open_mounted would open mountpoint (the descriptor is closed again).
bool udev_is_mounted(const std::string &mountpoint, std::string *why = nullptr);
