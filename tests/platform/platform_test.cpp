// Paths and tools: the defaults of this build (the unit's on the board, the staged stand-ins on
// a host), the DECKHOST_ overrides, the tool folder that replaces the PATH, and the two ways of
// running a tool.
#include "platform/panel_standin.h"
#include "platform/platform.h"
#include "support/tempdir.h"
#include "sys/proc/childproc.h"
#include "sys/proc/globals.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Every DECKHOST_ variable a test here may set, the retired DECKHOST_FB_DEVICE among them; clear()
// unsets each one, so a value from the outer environment or from an earlier test never reaches
// another test.
constexpr const char *kVariables[] = {
    "DECKHOST_LOCK_FILE",     "DECKHOST_FB0",         "DECKHOST_FB1",         "DECKHOST_FB_DEVICE",
    "DECKHOST_XSERVER",       "DECKHOST_TOOL_DIR",    "DECKHOST_MOUNTS",      "DECKHOST_SYSFS_ROOT",
    "DECKHOST_PLAYER_MOUNTS", "DECKHOST_UPDATE_FIFO", "DECKHOST_UPDATE_LINK", "DECKHOST_UDEV_EVENTS",
    "DECKHOST_USBMUX_EVENTS", "DECKHOST_PANEL_TTY",   "DECKHOST_VIDEO_FIFO_DIR", "DECKHOST_TRACKSCAN",
    "DECKHOST_PCM_PLAYBACK",  "DECKHOST_PCM_CAPTURE"};

// The tools checked for being staged and executable on a host; MD5SUM and TRACKSCAN are left out
// because they resolve differently, as TheHashToolAndTheAnalysisProgram shows.
constexpr platform_tool kEveryTool[] = {
    PLATFORM_TOOL_DD,         PLATFORM_TOOL_KILLALL,  PLATFORM_TOOL_XSERVER, PLATFORM_TOOL_UUIDGEN,
    PLATFORM_TOOL_IFUSE,      PLATFORM_TOOL_MODPROBE, PLATFORM_TOOL_UMOUNT,  PLATFORM_TOOL_PKILL,
    PLATFORM_TOOL_MOUNTPOINT, PLATFORM_TOOL_SYNC,     PLATFORM_TOOL_MPLAYER, PLATFORM_TOOL_DATE,
    PLATFORM_TOOL_HWCLOCK};

// Each test starts from a clean environment and leaves one behind.
class Platform : public testing::Test {
  protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }

    // Unsets every listed variable, then calls platform_reload, so the paths the next checks read
    // come from the defaults of this build alone.
    static void clear() {
        for (const char *name : kVariables) unsetenv(name);
        platform_reload();
    }
    // Overwrite is on (the 1), so setting a variable twice keeps the last value, as when
    // DECKHOST_FB0 goes from "" to "/run/test/fb0"; the reload after it makes the change take
    // effect before the next check.
    static void set(const char *name, const std::string &value) {
        setenv(name, value.c_str(), 1);
        platform_reload();
    }
};

// A tool in dir that appends "<name> <args>" and its parent's pid to log.
void writeLoggingTool(const orvtest::TempDir &dir, const std::string &name, const std::string &log) {
    // The script logs two lines: its own base name followed by the arguments after args[0], then
    // its parent's pid. It exits with 5 so a test can tell that the tool's own status came back.
    const std::string path = dir.file(name);
    std::ofstream(path) << "#!/bin/sh\necho \"$(basename \"$0\") $*\" >> '" << log
                        << "'\necho \"ppid $PPID\" >> '" << log << "'\nexit 5\n";
    // Without the execute bits the platform could not run the script.
    chmod(path.c_str(), 0755);
}

// Reads the whole file; a file not yet written gives an empty string, which lets the polling loop
// below wait for the detached tool.
std::string readText(const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST_F(Platform, TheDefaultsAreTheUnitsOnlyOnTheBoard) {
    // Harmless on a host too: a lock file, the mount table read, the update pipe and link.
    EXPECT_STREQ(platform_path(PLATFORM_LOCK_FILE), "/tmp/quilo.lock");
    EXPECT_STREQ(platform_path(PLATFORM_MOUNTS), "/proc/self/mounts");
    EXPECT_STREQ(platform_path(PLATFORM_UPDATE_FIFO), "/tmp/update-notify");
    EXPECT_STREQ(platform_path(PLATFORM_UPDATE_LINK), "/tmp/deckhost-requested-fwupdate");
    // Only a build for the board checks the unit's own paths, and it returns before the checks on
    // the host folder.
    if (platform_is_board()) {
        EXPECT_STREQ(platform_host_dir(), "");
        EXPECT_EQ(platform_host_note(), "");
        EXPECT_STREQ(platform_path(PLATFORM_FB0), "/dev/fb0");
        EXPECT_STREQ(platform_path(PLATFORM_SYSFS_ROOT), "/sys");
        EXPECT_STREQ(platform_path(PLATFORM_PLAYER_MOUNTS), "/mnt/ipod");
        EXPECT_STREQ(platform_path(PLATFORM_PANEL_TTY), "/dev/ttymxc1");
        EXPECT_STREQ(platform_path(PLATFORM_VIDEO_FIFO_DIR), "/tmp");
        EXPECT_EQ(platform_tool_path(PLATFORM_TOOL_MPLAYER), "mplayer");
        EXPECT_EQ(platform_tool_path(PLATFORM_TOOL_DD), "dd");
        EXPECT_EQ(platform_tool_path(PLATFORM_TOOL_KILLALL), "killall");
        EXPECT_EQ(platform_tool_path(PLATFORM_TOOL_XSERVER), "/usr/bin/Xfbdev");
        EXPECT_EQ(platform_tool_path(PLATFORM_TOOL_UUIDGEN), "uuidgen");
        EXPECT_EQ(platform_tool_path(PLATFORM_TOOL_IFUSE), "/usr/bin/ifuse");
        EXPECT_EQ(platform_tool_path(PLATFORM_TOOL_MODPROBE), "modprobe");
        EXPECT_EQ(platform_tool_path(PLATFORM_TOOL_UMOUNT), "umount");
        EXPECT_EQ(platform_tool_path(PLATFORM_TOOL_PKILL), "pkill");
        return;
    }
    // On a host, every default below sits under this one folder, so it must not be empty.
    const std::string host = platform_host_dir();
    ASSERT_FALSE(host.empty());
    EXPECT_EQ(platform_path(PLATFORM_FB0), host + "/fb0");
    EXPECT_EQ(platform_path(PLATFORM_SYSFS_ROOT), host + "/sys");
    EXPECT_EQ(platform_path(PLATFORM_PLAYER_MOUNTS), host + "/mnt/ipod");
    EXPECT_EQ(platform_path(PLATFORM_PANEL_TTY), host + "/panel-tty");
    EXPECT_EQ(platform_path(PLATFORM_VIDEO_FIFO_DIR), host + "/video");
    // XSERVER's staged tool is named Xfbdev, the base name of the board's /usr/bin/Xfbdev.
    const std::pair<platform_tool, const char *> tools[] = {
        {PLATFORM_TOOL_DD, "dd"},          {PLATFORM_TOOL_KILLALL, "killall"},
        {PLATFORM_TOOL_XSERVER, "Xfbdev"}, {PLATFORM_TOOL_UUIDGEN, "uuidgen"},
        {PLATFORM_TOOL_IFUSE, "ifuse"},    {PLATFORM_TOOL_MODPROBE, "modprobe"},
        {PLATFORM_TOOL_UMOUNT, "umount"},    {PLATFORM_TOOL_PKILL, "pkill"},
        {PLATFORM_TOOL_MOUNTPOINT, "mountpoint"}, {PLATFORM_TOOL_SYNC, "sync"},
        {PLATFORM_TOOL_MPLAYER, "mplayer"}, {PLATFORM_TOOL_DATE, "date"},
        {PLATFORM_TOOL_HWCLOCK, "hwclock"}};
    // For example PLATFORM_TOOL_DD gives host + "/tools/dd".
    for (const auto &[tool, name] : tools) EXPECT_EQ(platform_tool_path(tool), host + "/tools/" + name);
}

TEST_F(Platform, AHostsStandInsOnlySayWhatTheyWouldRun) {
    if (platform_is_board()) GTEST_SKIP() << "a build for the board";
    for (const platform_tool tool : kEveryTool) {
        const std::string path = platform_tool_path(tool);
        // ASSERT ends the test at the first tool that is missing or not executable.
        ASSERT_EQ(access(path.c_str(), X_OK), 0) << path << " is not staged";
        // The generator's staged tool prints an id instead of a "not run" line, so it is checked
        // separately below.
        if (tool == PLATFORM_TOOL_UUIDGEN) continue;
        // The expected line takes the tool's name from the base name of its path, never from
        // args[0], so "any" never shows; "x y" is printed without quotes, so dd gives "HOST: not
        // run: dd -o x y".
        const char *const args[] = {"any", "-o", "x y", nullptr};
        testing::internal::CaptureStderr();
        const int status = platform_run_wait(tool, args);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << path;
        EXPECT_EQ(said, "HOST: not run: " + std::string(platform_base_name(path.c_str())) + " -o x y\n");
    }
    // The generator's stand-in gives a fresh id, as the real one does.
    const std::string generator = platform_tool_path(PLATFORM_TOOL_UUIDGEN);
    const char *const args[] = {"uuidgen", nullptr};
    std::string first, second;
    testing::internal::CaptureStderr();
    // Stderr stays captured through both runs and is dropped afterwards, so nothing the generator
    // writes there reaches the test output.
    ASSERT_TRUE(sys_run_read_output(generator.c_str(), args, 128, &first));
    ASSERT_TRUE(sys_run_read_output(generator.c_str(), args, 128, &second));
    testing::internal::GetCapturedStderr();
    // 37 is a 36-character id in 8-4-4-4-12 form plus its newline, so the first hyphen sits at
    // index 8.
    EXPECT_EQ(first.size(), 37u) << first;
    EXPECT_EQ(first[8], '-') << first;
    EXPECT_NE(first, second);
}

TEST_F(Platform, AHostSaysWhichStandInsItUses) {
    if (platform_is_board()) GTEST_SKIP() << "a build for the board";
    const std::string host = platform_host_dir();
    const std::string note = platform_host_note();
    // rfind from position 0 returning 0 means the note starts with "HOST: ".
    EXPECT_EQ(note.rfind("HOST: ", 0), 0u) << note;
    EXPECT_EQ(note.find('\n'), std::string::npos) << note;
    for (const std::string &part : {"tools from " + host + "/tools", "framebuffer " + host + "/fb0",
                                    std::string("drive events none"), std::string("player events none"),
                                    std::string("sound playback sim: (the simulated card), sound capture sim: (the simulated card)")})
        EXPECT_NE(note.find(part), std::string::npos) << part << " in " << note;
    set("DECKHOST_FB0", "/run/fb");
    set("DECKHOST_TOOL_DIR", "/stand/ins");
    set("DECKHOST_UDEV_EVENTS", "/run/udev-events");
    set("DECKHOST_PCM_PLAYBACK", "hw:1,0");
    set("DECKHOST_PCM_CAPTURE", "sim:pace=0");
    // Only a "sim:" device is named as the simulated card: "hw:1,0" appears bare, "sim:pace=0"
    // appears with the suffix, and unset event variables read "none".
    const std::string changed = platform_host_note();
    for (const char *part : {"tools from /stand/ins,", "framebuffer /run/fb,", "drive events from /run/udev-events",
                             "sound playback hw:1,0, sound capture sim:pace=0 (the simulated card)"})
        EXPECT_NE(changed.find(part), std::string::npos) << part << " in " << changed;
}

TEST_F(Platform, AProgramNamedByItsOwnVariableRunsAsNamed) {
    // Asked for by name: on a host too it is not replaced by a stand-in.
    set("DECKHOST_XSERVER", "/opt/x/Xvfb");
    // No DECKHOST_TOOL_DIR is set here, so the variable's full path comes back unchanged; compare
    // TheToolFolderHoldsEveryToolUnderItsBaseName.
    EXPECT_EQ(platform_tool_path(PLATFORM_TOOL_XSERVER), "/opt/x/Xvfb");
}

TEST_F(Platform, TheHotPlugAndUpdatePathsAreOverridable) {
    struct Case {
        const char *variable;
        platform_path_id id;
    };
    const Case cases[] = {{"DECKHOST_FB0", PLATFORM_FB0},
                          {"DECKHOST_FB1", PLATFORM_FB1},
                          {"DECKHOST_MOUNTS", PLATFORM_MOUNTS},
                          {"DECKHOST_SYSFS_ROOT", PLATFORM_SYSFS_ROOT},
                          {"DECKHOST_PLAYER_MOUNTS", PLATFORM_PLAYER_MOUNTS},
                          {"DECKHOST_UPDATE_FIFO", PLATFORM_UPDATE_FIFO},
                          {"DECKHOST_UPDATE_LINK", PLATFORM_UPDATE_LINK},
                          {"DECKHOST_PANEL_TTY", PLATFORM_PANEL_TTY},
                          {"DECKHOST_VIDEO_FIFO_DIR", PLATFORM_VIDEO_FIFO_DIR}};
    // Each variable maps to its own path, e.g. DECKHOST_FB0 gives "/test/DECKHOST_FB0", so the
    // variables left set from earlier passes do not disturb later ones.
    for (const Case &c : cases) {
        set(c.variable, std::string("/test/") + c.variable);
        EXPECT_EQ(platform_path(c.id), std::string("/test/") + c.variable);
    }
    set("DECKHOST_TOOL_DIR", "/stand/ins");
    // The folder is joined with the tool's base name: "/stand/ins" + "/ifuse".
    EXPECT_EQ(platform_tool_path(PLATFORM_TOOL_IFUSE), "/stand/ins/ifuse");
    EXPECT_EQ(platform_tool_path(PLATFORM_TOOL_UUIDGEN), "/stand/ins/uuidgen");
}

TEST_F(Platform, VariablesOverrideAndAnEmptyOneKeepsTheDefault) {
    // Read before any variable is set, so the build's default is recorded here.
    const std::string framebuffer = platform_path(PLATFORM_FB0);
    set("DECKHOST_LOCK_FILE", "/run/test/lock");
    set("DECKHOST_FB0", "");
    // The framebuffer's former variable is read no more.
    set("DECKHOST_FB_DEVICE", "/dev/fb9");
    EXPECT_STREQ(platform_path(PLATFORM_LOCK_FILE), "/run/test/lock");
    // An empty DECKHOST_FB0 counts as unset, and DECKHOST_FB_DEVICE is ignored, so the default
    // stays.
    EXPECT_EQ(platform_path(PLATFORM_FB0), framebuffer);
    set("DECKHOST_FB0", "/run/test/fb0");
    EXPECT_STREQ(platform_path(PLATFORM_FB0), "/run/test/fb0");
}

TEST_F(Platform, TheToolFolderHoldsEveryToolUnderItsBaseName) {
    set("DECKHOST_TOOL_DIR", "/stand/ins");
    set("DECKHOST_XSERVER", "/opt/x/Xvfb");
    EXPECT_EQ(platform_tool_path(PLATFORM_TOOL_DD), "/stand/ins/dd");
    EXPECT_EQ(platform_tool_path(PLATFORM_TOOL_KILLALL), "/stand/ins/killall");
    // A named tool folder wins even over the X server's own variable, keeping that path's base
    // name: "/opt/x/Xvfb" becomes "/stand/ins/Xvfb".
    EXPECT_EQ(platform_tool_path(PLATFORM_TOOL_XSERVER), "/stand/ins/Xvfb");
}

// The MD5 tool is harmless: a host runs its own unless a tool folder is named. The analysis
// program is one of the system's: beside deckhost, or where its own variable says, never from
// the tool folder.
TEST_F(Platform, TheHashToolAndTheAnalysisProgram) {
    std::string folder = "/opt/unit/deckhost/bin";
    // WORKING_PATH points into folder's buffer; it is reset to nullptr before folder goes out of
    // scope.
    WORKING_PATH = folder.data();
    // The platform folder between them is a build option.
    const std::string beside = platform_tool_path(PLATFORM_TOOL_TRACKSCAN);
    EXPECT_EQ(beside.rfind(folder + "/../../trackscan/", 0), 0u) << beside;
    // folder.size() + 17 is just past "/../../trackscan/" (7 + 10 characters). The next '/' ends a
    // single folder name, and adding 10 must reach the end, so the rest is exactly "/trackscan".
    EXPECT_TRUE(beside.ends_with("/trackscan") && beside.find('/', folder.size() + 17) + 10 == beside.size())
        << beside;
    // Without a tool folder the system's md5sum is used, even on a host.
    EXPECT_EQ(platform_tool_path(PLATFORM_TOOL_MD5SUM), "/usr/bin/md5sum");
    set("DECKHOST_TOOL_DIR", "/stand/ins");
    EXPECT_EQ(platform_tool_path(PLATFORM_TOOL_MD5SUM), "/stand/ins/md5sum");
    // The tool folder does not apply to the analysis program; only DECKHOST_TRACKSCAN moves it.
    EXPECT_EQ(platform_tool_path(PLATFORM_TOOL_TRACKSCAN), beside);
    set("DECKHOST_TRACKSCAN", "/opt/fake/trackscan");
    EXPECT_EQ(platform_tool_path(PLATFORM_TOOL_TRACKSCAN), "/opt/fake/trackscan");
    WORKING_PATH = nullptr;
}

TEST_F(Platform, BaseNames) {
    EXPECT_STREQ(platform_base_name("/usr/bin/Xfbdev"), "Xfbdev");
    EXPECT_STREQ(platform_base_name("killall"), "killall");
    // The base name is the text after the last '/': a trailing slash gives "", and no slash gives
    // the whole string.
    EXPECT_STREQ(platform_base_name("/trailing/"), "");
}

TEST_F(Platform, RunWaitGivesTheToolsStatusAndItsArguments) {
    orvtest::TempDir dir;
    const std::string log = dir.file("log");
    writeLoggingTool(dir, "killall", log);
    set("DECKHOST_TOOL_DIR", dir.path().string());
    const char *const args[] = {"killall", "Xfbdev", nullptr};
    // The result is the raw wait status, so it is decoded with the W macros.
    const int status = platform_run_wait(PLATFORM_TOOL_KILLALL, args);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 5);
    // The parent pid logged is this process's, so the tool ran as a direct child that was waited
    // for.
    EXPECT_EQ(readText(log), "killall Xfbdev\nppid " + std::to_string(getpid()) + "\n");
}

TEST_F(Platform, AToolMissingFromTheToolFolderIsNotTakenFromThePath) {
    orvtest::TempDir dir;
    set("DECKHOST_TOOL_DIR", dir.path().string());
    const char *const args[] = {"dd", "--version", nullptr};
    testing::internal::CaptureStderr();
    const int status = platform_run_wait(PLATFORM_TOOL_DD, args);
    testing::internal::GetCapturedStderr();
    // A tool missing from the folder ends the child with SIGABRT; dd is not looked up on the PATH.
    // The captured stderr hides the abort's message.
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGABRT);
}

TEST_F(Platform, ADetachedToolIsNotAChildOfThisProcess) {
    orvtest::TempDir dir;
    const std::string log = dir.file("log");
    writeLoggingTool(dir, "dd", log);
    set("DECKHOST_TOOL_DIR", dir.path().string());
    const char *const args[] = {"dd", "if=a", "of=b", nullptr};
    ASSERT_EQ(platform_run_detached(PLATFORM_TOOL_DD, args), 0);
    // Nothing is left to wait for here, even before the tool has run.
    errno = 0;
    // WNOHANG with -1 failing with ECHILD means this process has no children at all, not even one
    // still running.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    // Polls for up to 1000 × 10 ms, about 10 s, until the script has written its pid line.
    for (int i = 0; i < 1000 && readText(log).find("ppid") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::string text = readText(log);
    EXPECT_EQ(text.rfind("dd if=a of=b\n", 0), 0u) << text;
    // The tool's parent is some process other than this one.
    EXPECT_EQ(text.find("ppid " + std::to_string(getpid()) + "\n"), std::string::npos);
}

// A host without a panel gets a silent board: the line opens as a terminal, the staged path
// links to it, and what is written is taken away so that writes never stop.
TEST_F(Platform, AHostWithoutAPanelGetsASilentBoard) {
    if (platform_is_board()) GTEST_SKIP() << "a build for the board";
    const std::string line = platform_panel_tty();
    // A second call gives the same line.
    EXPECT_EQ(platform_panel_tty(), line);
    // O_NOCTTY keeps the line from becoming this process's controlling terminal.
    const int fd = open(line.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << line;
    EXPECT_TRUE(isatty(fd));
    char target[256] = {};
    // readlink writes no terminating NUL, so the buffer starts zeroed and one byte is kept back.
    ASSERT_GT(readlink(platform_path(PLATFORM_PANEL_TTY), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), line);
    // Far more than a terminal holds unread.
    const std::string bytes(256 * 1024, '\x90');
    std::size_t written = 0;
    while (written < bytes.size()) {
        // Short writes are resumed from the offset reached; a write that blocked would hang the
        // test, and one that failed stops it.
        const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
        ASSERT_GT(n, 0);
        written += static_cast<std::size_t>(n);
    }
    close(fd);
    set("DECKHOST_PANEL_TTY", "/test/panel");
    // The variable is returned as it stands.
    EXPECT_EQ(platform_panel_tty(), "/test/panel");
}

} // namespace
