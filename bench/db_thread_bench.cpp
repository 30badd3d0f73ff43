// A setting's change-to-confirm time through "@db_in_q" while a drive of 10,000 generated files
// (ORV_BENCH_DB_FILES) is set up: scanned, catalogued and merged into the local database. The
// percentiles are reported as counters (microseconds); the run's time is the whole set-up.
#include "db/db.h"
#include "sys/dispatch/dispatch.h"
#include "sys/msg/msgnames.h"
#include "sys/hotplug/usbblock.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr u32 kWaitMs = 60000;

int fileCount() {
    const char *env = std::getenv("ORV_BENCH_DB_FILES");
    return env != nullptr ? std::atoi(env) : 10000;
}

bool run(const std::string &command) {
    return std::system(command.c_str()) == 0;
}

// Returns: the drive's folder, generated once per process; empty on failure.
std::string makeDrive(const fs::path &base) {
    const fs::path templates = base / "templates";
    const fs::path drive = base / "drive";
    // The library sets up only a drive that is a file system of its own: a tmpfs, in a mount
    // namespace of this program's own (made before the library's threads, which share it).
    fs::create_directories(drive);
    static const bool own =
        unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    if (!own || mount("drive", drive.c_str(), "tmpfs", 0, "mode=0755") != 0) return {};
    if (!run(std::string(ORV_SOURCE_DIR) + "/tools/genlib/make_templates.sh " + templates.string() +
             " >/dev/null"))
        return {};
    if (!run(std::string(ORV_TOOLS_DIR) + "/genlib --files " + std::to_string(fileCount()) + " " +
             drive.string() + " " + templates.string() + " >/dev/null"))
        return {};
    return drive.string();
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
    return values[at];
}

void BM_SettingDuringScan(benchmark::State &state) {
    const fs::path base = fs::temp_directory_path() / ("bench_db_thread_" + std::to_string(getpid()));
    fs::remove_all(base);
    fs::create_directories(base / "app");
    setenv("DECKHOST_APP_DIR", (base / "app").c_str(), 1);
    setenv("DECKHOST_RESOURCE_DIR", ORV_STAGED_RESOURCE_DIR, 1);
    setenv("DECKHOST_TOOL_DIR", (base / "no-tools").c_str(), 1);
    setenv("DECKHOST_RT_SCHED", "0", 1);
    const std::string drive = makeDrive(base);
    if (drive.empty()) {
        state.SkipWithError("no drive: a mount namespace of its own (root) and genlib (ffmpeg, lame) are needed");
        return;
    }
    dispatch_init();
    constexpr u16 kIds[] = {mModuleInit, mModuleDeath, mAllDevicesLoaded, mSettingConfirmVU,
                            mDisplayPopupCmd};
    msgq *ear = q_create("@bench_ear", Q_TYPE_FAST, 4096);
    q_register(ear, kIds, static_cast<int>(std::size(kIds)));
    auto waitFor = [&](u16 name) {
        msg m{};
        while (q_get(ear, &m, nullptr, kWaitMs) >= 0) {
            if (msg_get_name(&m) == mDisplayPopupCmd) std::free(m.sysex.body.pop_up.param);
            if (msg_get_name(&m) == name) return true;
            if (msg_get_name(&m) == mAllDevicesLoaded && name == mSettingConfirmVU) return false;
        }
        return false;
    };
    db_init();
    waitFor(mModuleInit);

    std::vector<double> micros;
    for (auto _ : state) {
        msg add{};
        msg_stuff_sysex(&add, mBlockDevAdded, MSG_NO_ID);
        add.sysex.body.block.info = usb_block_info_new("/dev/null", drive.c_str(), "BENCH", "UUID-BENCH", 0);
        q_put(nullptr, &add, Q_PRIORITY, Q_WAIT_FOREVER);
        for (u32 i = 0;; ++i) {
            msg change{};
            msg_stuff_setting(&change, mSettingChangeVU, i & 1);
            const auto start = Clock::now();
            q_put(nullptr, &change, Q_PRIORITY, Q_WAIT_FOREVER);
            // The set-up's end shows up in place of a confirmation: the scan is over.
            if (!waitFor(mSettingConfirmVU)) break;
            micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
    }
    state.counters["changes"] = static_cast<double>(micros.size());
    state.counters["p50_us"] = percentile(micros, 0.50);
    state.counters["p99_us"] = percentile(micros, 0.99);
    state.counters["max_us"] = percentile(micros, 1.0);

    msg shutdown{};
    msg_stuff_sysex(&shutdown, mShutdownCmd, 0);
    q_put(nullptr, &shutdown, Q_PRIORITY, Q_WAIT_FOREVER);
    waitFor(mModuleDeath);
    db_destroy();
    q_unregister(ear, kIds, static_cast<int>(std::size(kIds)));
    q_destroy(ear);
    dispatch_destroy();
    umount2(drive.c_str(), MNT_DETACH);
    fs::remove_all(base);
}
BENCHMARK(BM_SettingDuringScan)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
