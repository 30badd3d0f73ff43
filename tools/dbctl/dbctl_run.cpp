// dbctl run: the library thread under a script, with the system core around it. The script
// plays the rest of the unit: drive events, the other modules' confirmations, pop-up answers;
// children (the unmounts) end for real and their ends come through the signal handling.
//
// Script lines (words split at blanks; "#" starts a comment line):
//   add ROOT UUID NAME [ro]      a drive mounted at ROOT (read-only with "ro")
//   remove ROOT UUID NAME        the drive unplugged
//   send NAME ID VALUE           message NAME (or its number) with id ID ("-" for 0xFFFF), body value VALUE
//   text NAME ID VALUE TEXT...   the same with a heap text (the rest of the line)
//   answer POPUP ROW             the user's answer to a pop-up
//   wait PREFIX...               until a printed line not yet waited for begins with PREFIX (60 s at most)
//   sql QUERY...                 the query on local.db as the library reaches it (a copy in memory
//                                once its card failed): "SQL <cell>|<cell>..." per row
// Printed: "MSG <name> id=<id> value=<value>" per broadcast of the library's vocabulary and of
// each child's end (value: its pid), and "POPUP <id> <text>" per pop-up (a library notice in
// English). A round trip through the library (mGetDJName, then wait for mConfirmDJName) shows
// that it has handled everything sent before.
#include "dbctl.h"

#include "db/browse/db_list.h"
#include "db/connect/db_handles.h"
#include "db/connect/db_query.h"
#include "db/db.h"
#include "db/drives/db_paths.h"
#include "sys/dispatch/dispatch.h"
#include "sys/msg/msgnames.h"
#include "sys/msg/msgvocab.h"
#include "sys/msg/notice.h"
#include "sys/proc/sighand.h"
#include "sys/proc/systhread.h"
#include "sys/hotplug/usbblock.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Bounds for a script's waits, generous since sanitized builds on a busy machine run slowly:
// a wait that never ends still fails the script.
constexpr auto kWaitLimit = std::chrono::seconds(60);
// The library waits 4 s of quiet after the shutdown command before it ends.
constexpr auto kEndLimit = std::chrono::seconds(60);

constexpr u16 kWatched[] = {mModuleInit,
                            mModuleDeath,
                            mShutdownReq,
                            mDeviceStartedScanning,
                            mFinishDevSetup,
                            mAllDevicesLoaded,
                            mUpdateDeviceSpace,
                            mStartSongAnalysis,
                            mRequestDevRemovalPLY,
                            mRequestDevRemovalREC,
                            mRequestDevRemovalBAK,
                            mRemovalNotification,
                            mConfirmDevRemovalREC,
                            mUnloadStorageDev,
                            mRequestDeleteRBoxEntry,
                            mRequestClearRBox,
                            mAddListToRbox,
                            mConfirmDJName,
                            mPlayMovieConfirm,
                            mDisplayPopupCmd};

class Watcher {
  public:
    void start() {
        queue_ = q_create("@dbctl_watch", Q_TYPE_FAST, 1024);
        q_register(queue_, kWatched, static_cast<int>(std::size(kWatched)));
        std::vector<u16> confirms;
        for (u16 id = mSettingChangeTheme; id <= mSettingConfirmSkew; id = static_cast<u16>(id + 3))
            confirms.push_back(static_cast<u16>(id + 2));
        q_register(queue_, confirms.data(), static_cast<int>(confirms.size()));
        thread_ = sys_thread_start({"dbctl_watch", 64 * 1024, SCHED_OTHER, 0}, &Watcher::main, this);
    }

    // Needs: the library's queue exists. Child ends are watched on a queue made after it, so the
    // library has each one before the script can see it.
    void watchChildren() {
        children_ = q_create("@dbctl_child", Q_TYPE_FAST, 64);
        q_register(children_, kChildEnds, static_cast<int>(std::size(kChildEnds)));
    }

    void stop() {
        stopping_ = true;
        msg wake{};
        msg_stuff_db(&wake, mModuleWake, 0, 0, nullptr);
        q_put(queue_, &wake, Q_PRIORITY, Q_WAIT_FOREVER);
        pthread_join(thread_, nullptr);
        if (children_ != nullptr) {
            q_unregister(children_, kChildEnds, static_cast<int>(std::size(kChildEnds)));
            q_destroy(children_);
        }
        q_destroy(queue_);
    }

    // Returns: true once a line not yet consumed begins with prefix (consumed with those before it).
    bool waitFor(const std::string &prefix, std::chrono::steady_clock::duration limit) {
        std::unique_lock lock(mutex_);
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            for (std::size_t i = cursor_; i < lines_.size(); ++i) {
                if (lines_[i].rfind(prefix, 0) == 0) {
                    cursor_ = i + 1;
                    return true;
                }
            }
            if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) return false;
        }
    }

  private:
    static void *main(void *self) {
        static_cast<Watcher *>(self)->loop();
        return nullptr;
    }

    void loop() {
        msg m{};
        for (;;) {
            // The child queue is looked at between short waits on the main one.
            if (children_ == nullptr || q_get(children_, &m, nullptr, 0) < 0) {
                if (q_get(queue_, &m, nullptr, kChildPollMs) < 0) continue;
            }
            const u16 name = msg_get_name(&m);
            if (name == mModuleWake && stopping_) break;
            std::string line;
            if (name == mDisplayPopupCmd) {
                char *text = m.sysex.body.pop_up.param;
                // A library notice as the English interface shows it.
                line = "POPUP " + std::to_string(m.sysex.id) + " " + sys_notice_text(text, nullptr);
                std::free(text);
            } else {
                const char *text = msg_name_text(name);
                line = std::string("MSG ") + (text != nullptr ? text : std::to_string(name).c_str()) +
                       " id=" + std::to_string(m.sysex.id) +
                       " value=" + std::to_string(m.sysex.body.db.value);
                if (name == mConfirmDJName) {
                    char *dj = m.sysex.body.db.string;
                    line += std::string(" text=") + (dj != nullptr ? dj : "");
                    std::free(dj);
                }
            }
            std::printf("%s\n", line.c_str());
            std::fflush(stdout);
            const std::lock_guard guard(mutex_);
            lines_.push_back(line);
            changed_.notify_all();
        }
    }

    static constexpr u16 kChildEnds[] = {mChildProcessExited, mChildProcessKilled};
    static constexpr u32 kChildPollMs = 20;
    msgq *queue_ = nullptr;
    std::atomic<msgq *> children_{nullptr};
    pthread_t thread_{};
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    std::size_t cursor_ = 0;
};

// Returns: the id of a message name or number; 0 when unknown.
u16 messageId(const std::string &word) {
    char *end = nullptr;
    const unsigned long number = std::strtoul(word.c_str(), &end, 10);
    if (!word.empty() && *end == '\0') return number < mMSG_NAME_COUNT ? static_cast<u16>(number) : 0;
    for (unsigned id = 1; id < mMSG_NAME_COUNT; ++id) {
        const char *text = msg_name_text(id);
        if (text != nullptr && word == text) return static_cast<u16>(id);
    }
    return 0;
}

u16 idWord(const std::string &word) {
    return word == "-" ? MSG_NO_ID : static_cast<u16>(std::strtoul(word.c_str(), nullptr, 0));
}

std::string restOf(std::istringstream &in) {
    std::string rest;
    std::getline(in, rest);
    const std::size_t first = rest.find_first_not_of(' ');
    return first == std::string::npos ? "" : rest.substr(first);
}

void putBlock(u16 name, const std::string &root, const std::string &uuid, const std::string &label, bool ro) {
    msg m{};
    msg_stuff_sysex(&m, name, MSG_NO_ID);
    m.sysex.body.block.info =
        usb_block_info_new("/dev/null", root.c_str(), label.c_str(), uuid.c_str(), ro ? 1 : 0);
    q_put(nullptr, &m, Q_PRIORITY, Q_WAIT_FOREVER);
}

// Runs one script line. Returns: false when it failed.
bool runLine(const std::string &line, Watcher &watcher) {
    std::istringstream in(line);
    std::string verb;
    if (!(in >> verb) || verb[0] == '#') return true;
    if (verb == "add" || verb == "remove") {
        std::string root, uuid, label, flag;
        in >> root >> uuid >> label >> flag;
        putBlock(verb == "add" ? mBlockDevAdded : mBlockDevRemoved, root, uuid, label, flag == "ro");
        return true;
    }
    if (verb == "send" || verb == "text") {
        std::string name, id, value;
        in >> name >> id >> value;
        const u16 msg_id = messageId(name);
        if (msg_id == 0) {
            std::fprintf(stderr, "dbctl run: unknown message %s\n", name.c_str());
            return false;
        }
        msg m{};
        char *text = verb == "text" ? strdup(restOf(in).c_str()) : nullptr;
        msg_stuff_db(&m, msg_id, idWord(id), static_cast<u32>(std::strtoul(value.c_str(), nullptr, 0)), text);
        q_put(nullptr, &m, Q_PRIORITY, Q_WAIT_FOREVER);
        return true;
    }
    if (verb == "answer") {
        unsigned popup = 0, row = 0;
        in >> popup >> row;
        msg m{};
        msg_stuff_popup(&m, mPopupResponse, static_cast<u16>(popup), static_cast<u8>(row), 0, nullptr, 0, 0);
        q_put(nullptr, &m, Q_PRIORITY, Q_WAIT_FOREVER);
        return true;
    }
    if (verb == "wait") {
        const std::string prefix = restOf(in);
        if (watcher.waitFor(prefix, kWaitLimit)) return true;
        std::printf("TIMEOUT %s\n", prefix.c_str());
        return false;
    }
    if (verb == "sql") {
        const DbListPtr list(db_get_query_list(db_get_ldb_path().c_str(), restOf(in).c_str()));
        for (int row = 1; list != nullptr && row <= list->rows; ++row) {
            std::string text = "SQL ";
            for (int col = 0; col < list->cols; ++col) {
                const char *cell = list->results[row * list->cols + col];
                text += (col > 0 ? "|" : "") + std::string(cell != nullptr ? cell : "");
            }
            std::printf("%s\n", text.c_str());
        }
        std::fflush(stdout);
        return true;
    }
    std::fprintf(stderr, "dbctl run: unknown line: %s\n", line.c_str());
    return false;
}

} // namespace

int dbctl_run(const char *script_path) {
    std::ifstream script(script_path);
    if (!script) {
        std::fprintf(stderr, "dbctl run: cannot read %s\n", script_path);
        return 1;
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    setenv("DECKHOST_RESOURCE_DIR", ORV_STAGED_RESOURCE_DIR, 0);
    sighand_init();
    dispatch_init();
    Watcher watcher;
    watcher.start();
    bool ok = db_init() == 0;
    watcher.watchChildren();
    ok = ok && watcher.waitFor("MSG mModuleInit id=6", kWaitLimit);
    if (!ok) std::printf("TIMEOUT MSG mModuleInit id=6\n");
    // dbctl stands in for the interface, which shows pop-ups from here on.
    msg ready{};
    msg_stuff_sysex(&ready, mReadyForPopups, MSG_NO_ID);
    if (ok) q_put(nullptr, &ready, Q_PRIORITY, Q_WAIT_FOREVER);
    std::string line;
    while (ok && std::getline(script, line)) ok = runLine(line, watcher);

    msg shutdown{};
    msg_stuff_sysex(&shutdown, mShutdownCmd, 0);
    q_put(nullptr, &shutdown, Q_PRIORITY, Q_WAIT_FOREVER);
    if (!watcher.waitFor("MSG mModuleDeath id=6", kEndLimit)) {
        std::printf("TIMEOUT MSG mModuleDeath id=6\n");
        std::fflush(stdout);
        // A library that does not end cannot be joined: leave without tearing down under it.
        std::_Exit(1);
    }
    db_destroy();
    watcher.stop();
    dispatch_destroy();
    sighand_destroy();
    return ok ? 0 : 1;
}
