// The table of paths and tools, and the runners that start the tools from an argument list.
#include "platform/platform.h"

#include "platform/block_events.h"
#include "platform/pcm/pcm.h"
#include "platform/player_events.h"
#include "sys/proc/childproc.h"
#include "sys/proc/globals.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/wait.h>
#include <unistd.h>

namespace {

#ifdef ORV_BOARD
constexpr bool kBoard = true;
constexpr const char *kHostDir = "";
#else
constexpr bool kBoard = false;
constexpr const char *kHostDir = ORV_HOST_DIR;
#endif

struct Setting {
    const char *env;  // the override, or null when there is none
    const char *unit; // the unit's value
    const char *host; // the host's stand-in under the host folder; null: the unit's value is harmless
};

constexpr std::array<Setting, PLATFORM_PATH_COUNT> kPaths{{
    {"DECKHOST_LOCK_FILE", "/tmp/quilo.lock", nullptr},
    {"DECKHOST_FB0", "/dev/fb0", "fb0"},
    {"DECKHOST_FB1", "/dev/fb1", "fb1"},
    {"DECKHOST_MOUNTS", "/proc/self/mounts", nullptr},
    {"DECKHOST_SYSFS_ROOT", "/sys", "sys"},
    {"DECKHOST_PLAYER_MOUNTS", "/mnt/ipod", "mnt/ipod"},
    {"DECKHOST_UPDATE_FIFO", "/tmp/update-notify", nullptr},
    {"DECKHOST_UPDATE_LINK", "/tmp/deckhost-requested-fwupdate", nullptr},
    {"DECKHOST_PANEL_TTY", "/dev/ttymxc1", "panel-tty"},
    {"DECKHOST_VIDEO_FIFO_DIR", "/tmp", "video"},
}};

struct Tool {
    const char *env;       // the override, or null when there is none
    const char *program;   // the unit's program; on a host, its base name names the stand-in
    bool harmless = false; // a host runs the unit's program itself
    bool own = false;      // one of the system's programs: never taken from the tool folder
};

constexpr std::array<Tool, PLATFORM_TOOL_COUNT> kTools{{
    {nullptr, "dd"},
    {nullptr, "killall"},
    {"DECKHOST_XSERVER", "/usr/bin/Xfbdev"},
    {nullptr, "uuidgen"},
    {nullptr, "/usr/bin/ifuse"},
    {nullptr, "modprobe"},
    {nullptr, "umount"},
    {nullptr, "pkill"},
    {nullptr, "mountpoint"},
    {nullptr, "sync"},
    {nullptr, "mplayer"},
    {nullptr, "/usr/bin/md5sum", true},
    {nullptr, "date"},
    {nullptr, "hwclock"},
    {"DECKHOST_TRACKSCAN", "trackscan", true, true},
}};

#ifndef ORV_TRACKSCAN_PLATFORM
#define ORV_TRACKSCAN_PLATFORM "mx35r"
#endif

// The analysis program's place beside deckhost in the unit's tree.
std::string ownProgram(const char *name) {
    return std::string(WORKING_PATH != nullptr ? WORKING_PATH : ".") +
           "/../../trackscan/" ORV_TRACKSCAN_PLATFORM "/" + name;
}

constexpr const char *kToolDirEnv = "DECKHOST_TOOL_DIR";
constexpr const char *kHostToolFolder = "tools";

struct Values {
    std::array<std::string, PLATFORM_PATH_COUNT> paths;
    std::array<std::string, PLATFORM_TOOL_COUNT> tools;
    std::string tool_dir; // empty: tools come from their own paths
};

Values values;
std::once_flag loaded;

// Returns: the variable's value, or null when it is unset or empty.
const char *variable(const char *name) {
    const char *value = name != nullptr ? std::getenv(name) : nullptr;
    return value != nullptr && *value != '\0' ? value : nullptr;
}

std::string hostPath(const char *relative) {
    return std::string(kHostDir) + "/" + relative;
}

std::string pathValue(const Setting &setting) {
    if (const char *value = variable(setting.env)) return value;
    if (kBoard || setting.host == nullptr) return setting.unit;
    return hostPath(setting.host);
}

void load() {
    for (std::size_t i = 0; i < kPaths.size(); ++i) values.paths[i] = pathValue(kPaths[i]);
    for (std::size_t i = 0; i < kTools.size(); ++i) {
        const char *value = variable(kTools[i].env);
        values.tools[i] = value != nullptr ? value : kTools[i].program;
    }
    const char *dir = std::getenv(kToolDirEnv);
    values.tool_dir = dir != nullptr ? dir : "";
}

const Values &current() {
    std::call_once(loaded, load);
    return values;
}

int waitFor(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

} // namespace

void platform_reload() {
    std::call_once(loaded, [] {});
    load();
}

const char *platform_path(platform_path_id id) {
    return current().paths[static_cast<std::size_t>(id)].c_str();
}

const char *platform_base_name(const char *path) {
    const char *slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

std::string platform_tool_path(platform_tool tool) {
    const Values &v = current();
    const std::size_t index = static_cast<std::size_t>(tool);
    const std::string &program = v.tools[index];
    const Tool &entry = kTools[index];
    if (entry.own) return variable(entry.env) != nullptr ? program : ownProgram(entry.program);
    if (!v.tool_dir.empty()) return v.tool_dir + "/" + platform_base_name(program.c_str());
    // A program named by its own variable was asked for, on a host too.
    if (kBoard || entry.harmless || variable(entry.env) != nullptr) return program;
    return hostPath(kHostToolFolder) + "/" + platform_base_name(program.c_str());
}

bool platform_is_board() {
    return kBoard;
}

const char *platform_host_dir() {
    return kHostDir;
}

std::string platform_host_note() {
    if (kBoard) return "";
    const Values &v = current();
    const auto events = [](const char *name) -> std::string {
        const char *pipe = variable(name);
        return pipe != nullptr ? std::string("from ") + pipe : "none";
    };
    const auto sound = [](snd_pcm_stream_t stream) -> std::string {
        const char *name = pcm_device_name(stream);
        return std::string(name) + (pcm_is_sim(name) ? " (the simulated card)" : "");
    };
    const std::string tools =
        v.tool_dir.empty() ? hostPath(kHostToolFolder) + " (stand-ins that only say what they would run)"
                           : v.tool_dir;
    return "HOST: a host build, the unit's devices are stand-ins: tools from " + tools + ", framebuffer " +
           platform_path(PLATFORM_FB0) + ", device attributes under " + platform_path(PLATFORM_SYSFS_ROOT) +
           ", players mounted at " + platform_path(PLATFORM_PLAYER_MOUNTS) + "<n>, drive events " +
           events(PLATFORM_UDEV_EVENTS_VAR) + ", player events " + events(PLATFORM_USBMUX_EVENTS_VAR) +
           ", sound playback " + sound(SND_PCM_STREAM_PLAYBACK) + ", sound capture " + sound(SND_PCM_STREAM_CAPTURE);
}

int platform_run_wait(platform_tool tool, const char *const args[]) {
    const std::string path = platform_tool_path(tool);
    const pid_t pid = fork();
    if (pid == 0) sys_exec_child(path.c_str(), args);
    if (pid < 0) return -1;
    return waitFor(pid);
}

int platform_run_detached(platform_tool tool, const char *const args[]) {
    const std::string path = platform_tool_path(tool);
    const pid_t pid = fork();
    if (pid == 0) {
        // The middle process ends at once, so the tool is handed to the system's reaper.
        const pid_t tool_pid = fork();
        if (tool_pid == 0) sys_exec_child(path.c_str(), args);
        _exit(tool_pid < 0 ? 1 : 0);
    }
    if (pid < 0) return -1;
    const int status = waitFor(pid);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
}
