// padbridge [-m midi-channel] [-d level] [-v] [-c] [-s]
// Turns the unit into a USB MIDI controller: loads the gadget, takes the panel and the screen
// over from deckhost, then serves the panel and the computer on two threads until power-off.
#include "padbridge/app/pb_app.h"
#include "padbridge/host/pb_host.h"
#include "padbridge/padb_debug.h"
#include "padbridge/pot_init.h"
#include "padbridge/soft_label.h"
#include "padbridge/sys_cfg.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>

namespace {

constexpr const char *kCheckScript = "../resources/check_field_num.sh";
constexpr const char *kCtlText = "../resources/quiloset.midictl.cfg0.txt";
constexpr const char *kLabelText = "../resources/quiloset.miditxt.cfg0.txt";
constexpr int kXfbdevRounds = 10;
constexpr uint8_t kReportAll[3] = {0x90, 0x00, 0x00};
constexpr uint8_t kReleaseDisplay[3] = {0x90, 0x00, 0x05};
constexpr uint8_t kConsoleClear[5] = {0x1B, 0x5B, 0x32, 0x4A, 0x0A};
constexpr size_t kPsLineMax = 31;

void usage() {
    std::fputs("\npadbridge [-m midi-channel] [-d level] [-v] [-c] [-s]\n\n"
               "    -m\t\t\tset midi channel - default is 0\n"
               "    -d\t\t\tset debug level - default is 20, smaller the level, more detailed the output\n"
               "    -v\t\t\tverbose mode - print what is happening at each step\n"
               "    -c\t\t\tcheck padbridge version, then exit\n"
               "    -s\t\t\tsupport soft label\n\n",
               stderr);
    std::fprintf(stderr, "compiled %s %s\n", __DATE__, __TIME__);
}

// Returns: the decimal number text starts with (0 for none), held within int's range.
long decimal(const char *text) {
    // Text with no leading number gives 0; "5000000000" is held to INT_MAX.
    const long long v = std::strtoll(text, nullptr, 10);
    return static_cast<long>(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

// Returns: the channel from "-m" (-1 when not given or not below 16); exits on "-c" and usage.
int parseOptions(int argc, char **argv, padb_core &core) {
    int channel = -1;
    opterr = 0;
    int c;
    // An unknown option or a missing argument reaches the default case, since opterr is 0 and
    // getopt returns '?'. "-s" and "-t" are accepted but change nothing here; "-t" consumes an
    // argument.
    while ((c = getopt(argc, argv, "d:m:vcst:")) != -1) {
        switch (c) {
        case 'm': {
            // Only the low byte counts: "-m 260" gives 4 and sets channel 4, while "-m 20", or "-m
            // -1" (255), leave the channel at -1.
            const long v = decimal(optarg) & 0xFF;
            if (v < 16) channel = static_cast<int>(v);
            break;
        }
        case 'd': {
            const int level = static_cast<int>(decimal(optarg));
            std::fprintf(stderr, " set level to %d \n", level);
            // A level equal to DBG_VERBOSE switches verbose output on instead of changing the
            // message level.
            if (level == DBG_VERBOSE)
                core.verbose = 1;
            else
                core.msglevel = level;
            break;
        }
        case 'v':
            std::fprintf(stderr, " set level to %d \n", DBG_VERBOSE);
            core.verbose = 1;
            break;
        case 'c': {
            const std::string name = sys_cfg_read(PB_RESOURCES, "product_name", SYS_CFG_LONG);
            std::printf("%s padbridge compiled %s %s \n", name.c_str(), __DATE__, __TIME__);
            // Exits with status 1 right after printing, so no device is touched.
            std::exit(1);
        }
        case 's':
        case 't':
            break;
        default:
            usage();
            std::exit(1);
        }
    }
    return channel;
}

// The check script writes a file's ".ok" copy when every line has its field count.
void checkFile(const char *source, int fields) {
    // The old ".ok" copy is removed first, so a missing source or a failed check leaves none
    // behind.
    unlink((std::string(source) + ".ok").c_str());
    // The script runs only when the source can be opened for reading.
    const int fd = open(source, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    close(fd);
    pb_tool_run(kCheckScript, {source, std::to_string(fields)});
}

void loadGadget(pb_app &app) {
    const std::string vendor = sys_cfg_read(PB_RESOURCES, "vendor_id", SYS_CFG_SHORT);
    const std::string product = sys_cfg_read(PB_RESOURCES, "product_id", SYS_CFG_SHORT);
    const std::string maker = sys_cfg_read(PB_RESOURCES, "manufacturer", SYS_CFG_SHORT);
    const std::string name = sys_cfg_read(PB_RESOURCES, "product_name", SYS_CFG_SHORT);
    const std::vector<std::string> args = {"g_midi", "idVendor=" + vendor, "idProduct=" + product,
                                           "iManufacturer=" + maker, "iProduct=" + name};
    dbg_pmesg(app.core, DBG_CONFIG, "Now load g_midi \n");
    dbg_pmesg(app.core, DBG_CONFIG, "modprobe %s %s %s iManufacturer=\"%s\" iProduct=\"%s\"\n", args[0].c_str(),
              args[1].c_str(), args[2].c_str(), maker.c_str(), name.c_str());
    // Prints the result pb_tool_run gives for modprobe.
    padb_print(app.core, "Load g_midi with %d\n", pb_tool_run("modprobe", args));
}

// One message to the panel before the serial thread owns the line.
void panelWrite(const pb_app &app, std::span<const uint8_t> bytes) {
    // Opened non-blocking for this one message and closed again; a line that cannot be opened gets
    // nothing.
    const int fd = open(app.panel_path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    pb_write_all(fd, bytes, std::chrono::milliseconds(100));
    close(fd);
}

// Returns: the first line of ps's output that names the display server, cut to 31 characters.
std::string xfbdevLine() {
    std::string out;
    pb_tool_output("ps", {}, out);
    size_t pos = 0;
    // Walks ps's output line by line; the last line counts even without a trailing newline.
    while (pos < out.size()) {
        size_t end = out.find('\n', pos);
        if (end == std::string::npos) end = out.size();
        const std::string_view line(out.data() + pos, end - pos);
        if (line.find("Xfbdev") != std::string_view::npos) return std::string(line.substr(0, kPsLineMax));
        pos = end + 1;
    }
    return {};
}

void stopDisplayServer(pb_app &app) {
    pb_tool_run("killall", {"Xfbdev"});
    std::string first;
    for (int round = 0;; ++round) {
        const std::string line = xfbdevLine();
        padb_print(app.core, "Check Xfbdev get %s \n", line.c_str());
        if (round == 0) first = line;
        // Running means the same line as in the first round; an empty or different line ends the
        // wait as stopped. At most 10 rounds, with a kill and a 1 s sleep between, so about 9 s
        // before "still running".
        const bool running = !line.empty() && line == first;
        if (!running) return;
        if (round + 1 >= kXfbdevRounds) {
            padb_print(app.core, "Xfbdev still running\n");
            return;
        }
        pb_tool_run("killall", {"Xfbdev"});
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}

void takeScreen(pb_app &app) {
    // Order: deckhost is killed, the panel is told to release the display, the display server is
    // stopped, then the panel is asked for its report before the frame buffer depth is set to 16.
    pb_tool_run("killall", {"deckhost"});
    panelWrite(app, kReleaseDisplay);
    stopDisplayServer(app);
    panelWrite(app, kReportAll);
    pb_tool_run("fbset", {"-depth", "16"});
    padb_print(app.core, "set up soft-label screen\n");
    // Stored before to_console runs, because the sink reads this descriptor; a failed open stores
    // -1 and the clear is skipped.
    app.fd_console.store(open(app.console_path.c_str(), O_WRONLY | O_NOCTTY | O_APPEND | O_CLOEXEC));
    app.core.sink->to_console(kConsoleClear);
    // Any valid soft label selects the narrow picture, otherwise the wide one is shown.
    const char *picture = app.core.total_valid_soft_label > 0 ? "quilofour_midi_screen.ppm"
                                                                : "quilofour_midi_screen_wide.ppm";
    pb_tool_run("fbsplash", {"-s", pb_real_path(PB_RESOURCES) + "/" + picture});
}

} // namespace

int main(int argc, char **argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::signal(SIGPIPE, SIG_IGN);
    // Static storage keeps the app, and the sink that refers to it, alive for both threads for the
    // whole run.
    static pb_app app;
    static pb_device_sink sink(app);
    padb_core_init(app.core, &sink);
    // parseOptions writes verbose and msglevel into the core, so it runs after padb_core_init.
    const int channel = parseOptions(argc, argv, app.core);
    app.panel_path = pb_device_path(PB_PANEL_TTY);
    app.midi_path = pb_device_path(PB_MIDI_DEV);
    app.console_path = pb_device_path(PB_CONSOLE);
    if (pb_host_standins()) padb_print(app.core, "padbridge: host build, stand-in devices and tools\n");

    checkFile(kCtlText, 2);
    checkFile(kLabelText, 5);

    // A nonzero result from pot_init ends the program with status 0 before the gadget is loaded or
    // the screen taken.
    if (pot_init(app.core, PB_RESOURCES, channel) != 0) return 0;

    loadGadget(app);

    // Soft labels load before takeScreen, whose picture choice reads total_valid_soft_label.
    sl_load(app.core, PB_RESOURCES);
    takeScreen(app);
    sl_draw_all_unlit(app.core);

    // Returns false only when a thread cannot be started, and the program then aborts.
    if (!pb_run_threads(app)) {
        padb_print(app.core, "padbridge: cannot start its threads\n");
        std::abort();
    }
    return 0;
}
