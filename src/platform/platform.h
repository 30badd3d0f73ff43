// Paths and external tools of the unit. A build for the unit's board (ORV_BOARD) has the
// unit's values as its defaults; every other build defaults to the host's stand-ins, so that a
// program started on a desktop never acts on the host's devices or processes unless asked.
// An environment variable starting with DECKHOST_ replaces either default:
//   DECKHOST_LOCK_FILE   the single-instance lock file      ("/tmp/quilo.lock" on both)
//   DECKHOST_FB0         the framebuffer of the screen      ("/dev/fb0"; host: a file)
//   DECKHOST_FB1         the waveform overlay's framebuffer ("/dev/fb1"; host: a file)
//   DECKHOST_XSERVER     the X server program               ("/usr/bin/Xfbdev")
//   DECKHOST_MOUNTS      the mount table                    ("/proc/self/mounts" on both)
//   DECKHOST_SYSFS_ROOT  the kernel's device attributes     ("/sys"; host: a folder)
//   DECKHOST_PLAYER_MOUNTS  portable players are mounted at this prefix plus a number
//                        ("/mnt/ipod", so "/mnt/ipod1", "/mnt/ipod2"...; host: in a folder)
//   DECKHOST_UPDATE_FIFO the pipe an updater announces update files on ("/tmp/update-notify")
//   DECKHOST_UPDATE_LINK the link to the update file the user accepted
//                        ("/tmp/deckhost-requested-fwupdate")
//   DECKHOST_PANEL_TTY   the serial line of the front-panel board ("/dev/ttymxc1"; host: a
//                        path in the staged folder that nothing creates, so a host program
//                        finds no panel unless the variable names one, such as a pty's slave)
//   DECKHOST_TRACKSCAN   the analysis program ("<WORKING_PATH>/../../trackscan/<platform>/trackscan"
//                        on both, the platform folder a build option, "mx35r" by default)
//   DECKHOST_VIDEO_FIFO_DIR  the folder of the video player's two named pipes ("/tmp"; host:
//                        a folder in the staged folder)
//   DECKHOST_TOOL_DIR    when set, every external tool runs from this folder only, under
//                        the base name of its program (no search of the PATH). Unset on a
//                        host, the tools whose own variable is unset come from the staged
//                        folder of stand-ins, which only say what they would have run.
// The host's stand-ins lie in one staged folder of the build (platform_host_dir).
// The environment is read once, on first use or by platform_reload.
#pragma once

#include <string>

enum platform_path_id {
    PLATFORM_LOCK_FILE,
    PLATFORM_FB0,
    PLATFORM_FB1,
    PLATFORM_MOUNTS,
    PLATFORM_SYSFS_ROOT,
    PLATFORM_PLAYER_MOUNTS,
    PLATFORM_UPDATE_FIFO,
    PLATFORM_UPDATE_LINK,
    PLATFORM_PANEL_TTY,
    PLATFORM_VIDEO_FIFO_DIR,
    PLATFORM_PATH_COUNT
};

enum platform_tool {
    PLATFORM_TOOL_DD,       // copies the start-up picture into the framebuffer
    PLATFORM_TOOL_KILLALL,  // ends processes by name
    PLATFORM_TOOL_XSERVER,  // the X server that draws into the framebuffer
    PLATFORM_TOOL_UUIDGEN,  // prints a new UUID, the id of a drive whose own is too short
    PLATFORM_TOOL_IFUSE,    // mounts a portable player as a user-space file system
    PLATFORM_TOOL_MODPROBE, // loads a kernel module (the one of the user-space file systems)
    PLATFORM_TOOL_UMOUNT,   // unmounts a mount point
    PLATFORM_TOOL_PKILL,    // ends processes whose name matches a pattern
    PLATFORM_TOOL_MOUNTPOINT, // tells whether a folder is a mount point (screen captures)
    PLATFORM_TOOL_SYNC,       // flushes the file systems' caches
    PLATFORM_TOOL_MPLAYER,    // the media player that shows the videos, driven in slave mode
    PLATFORM_TOOL_MD5SUM,     // prints the MD5 hash of its standard input; harmless, so a host
                              // runs its own unless DECKHOST_TOOL_DIR names a folder
    PLATFORM_TOOL_DATE,       // sets the system clock ("date -s")
    PLATFORM_TOOL_HWCLOCK,    // copies the system clock into the hardware clock
    PLATFORM_TOOL_TRACKSCAN,  // the analysis program: one of the system's own programs, not an
                              // external command, so DECKHOST_TOOL_DIR leaves it alone
    PLATFORM_TOOL_COUNT
};

// Returns: true in a build for the unit's board, whose defaults are the unit's own.
bool platform_is_board();

// Returns: the staged folder of the host's stand-ins (tools/, the file framebuffer, sys/, mnt/);
// empty in a build for the board.
const char *platform_host_dir();

// Returns: on a host build, the one line that says which stand-ins are in use ("HOST: ...",
// without a line end); empty in a build for the board.
std::string platform_host_note();

// Needs: no other thread reads the platform values at the same time.
// Guarantees: the values are read again from the environment.
void platform_reload();

// Needs: a valid id. Returns: the path (never null), valid until platform_reload.
const char *platform_path(platform_path_id id);

// Needs: a valid tool. Returns: what to run for it: when DECKHOST_TOOL_DIR is set, that folder
// followed by the program's base name; else its program's override; else, on the board, the
// unit's program, and on a host its stand-in in the staged tool folder.
std::string platform_tool_path(platform_tool tool);

// Returns: the part of path after its last '/', or path itself when it has none.
const char *platform_base_name(const char *path);

// Needs: args null-terminated, args[0] the program name.
// Returns: the tool's wait status once it has ended (as waitpid gives it), or -1 when it could
// not be started. The child starts with an empty signal mask and default signal actions.
int platform_run_wait(platform_tool tool, const char *const args[]);

// As platform_run_wait, but the tool runs in the background as a shell's "&" would start it:
// it is not a child of this process, so nothing waits for it. Returns 0 once it is started,
// -1 when it could not be.
int platform_run_detached(platform_tool tool, const char *const args[]);
