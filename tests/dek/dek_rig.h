// The controls thread and the video thread between a board on a pty, the recorder of the bus
// and a scratch folder standing in for the unit's files. Each test gets its own folder and
// board; the queues are the system-wide ones, so these programs hold a CTest resource lock.
#pragma once

#include "dek/dek.h"
#include "dek/dek_data.h"
#include "harness/recorder.h"
#include "neighbours/fake_sound_meters.h"
#include "neighbours/neighbours.h"
#include "platform/platform.h"
#include "ply/ply_data.h"
#include "ptypeer/pty_peer.h"
#include "support/tempdir.h"
#include "sys/dispatch/dispatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace dekrig {

using namespace std::chrono_literals;
using Bytes = std::vector<u8>;

constexpr int kWaitMs = 10000;

inline Bytes hex(const std::string &text) {
    Bytes out;
    std::istringstream in(text);
    for (std::string word; in >> word;) out.push_back(static_cast<u8>(std::stoul(word, nullptr, 16)));
    return out;
}

inline void post(const msg &m) {
    q_put(nullptr, &m, Q_PRIORITY, Q_WAIT_FOREVER);
}

inline void post(u16 name, u16 id) {
    msg m{};
    msg_stuff_sysex(&m, name, id);
    post(m);
}

inline void postValue(u16 name, u16 id, int value, int key = 0) {
    msg m{};
    msg_stuff_status(&m, name, id, key, value);
    post(m);
}

inline std::string readText(const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Waits until pred holds, at most kWaitMs.
template <class Pred> bool eventually(Pred pred, int ms = kWaitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Returns: how many recorded lines are the message "name id", with or without a body.
inline int count(const std::string &name_id) {
    const std::vector<std::string> lines = recorder_lines();
    return recorder_count(name_id + " ") + static_cast<int>(std::count(lines.begin(), lines.end(), name_id));
}

// Waits until the message "name id" has been recorded.
inline bool seen(const std::string &name_id, int ms = kWaitMs) {
    return eventually([&] { return count(name_id) > 0; }, ms);
}

// The unit's folders and tools in a scratch folder: the staged theme's shutdown picture, the
// video files, the pipes' folder, and a tool folder with the real dd and the fake player.
class Files {
  public:
    Files() {
        namespace fs = std::filesystem;
        fs::create_directories(dir_.path() / "tools");
        fs::create_directories(dir_.path() / "fifo");
        fs::create_directories(dir_.path() / "app/resources/video");
        fs::create_directories(dir_.path() / "res/themes/GrayRed480x272/gtk-2.0");
        fs::create_symlink(ORV_BINARY_DIR "/tools/fakeplayer", dir_.path() / "tools/mplayer");
        for (const char *dd : {"/usr/bin/dd", "/bin/dd"}) {
            if (fs::exists(dd)) {
                fs::create_symlink(dd, dir_.path() / "tools/dd");
                break;
            }
        }
        setenv("DECKHOST_TOOL_DIR", file("tools").c_str(), 1);
        setenv("DECKHOST_FB0", file("fb0").c_str(), 1);
        setenv("DECKHOST_RESOURCE_DIR", file("res").c_str(), 1);
        setenv("DECKHOST_APP_DIR", file("app").c_str(), 1);
        setenv("DECKHOST_VIDEO_FIFO_DIR", file("fifo").c_str(), 1);
        setenv("DECKHOST_RT_SCHED", "0", 1);
        setenv("FAKEPLAYER_LOG", file("player.log").c_str(), 1);
        unsetenv("FAKEPLAYER_MODE");
        unsetenv("FAKEPLAYER_LENGTH_MS");
        platform_reload();
        // As deckhost does: a player that has gone never stops a writer with a signal.
        std::signal(SIGPIPE, SIG_IGN);
    }
    std::string file(const std::string &name) const { return dir_.file(name); }
    std::string playerLog() const { return readText(file("player.log")); }
    // The log's lines that start with prefix.
    std::vector<std::string> playerLines(const std::string &prefix) const {
        std::vector<std::string> out;
        std::istringstream in(playerLog());
        for (std::string line; std::getline(in, line);) {
            const std::size_t space = line.find(' ');
            if (space != std::string::npos && line.compare(space + 1, prefix.size(), prefix) == 0)
                out.push_back(line.substr(space + 1));
        }
        return out;
    }
    void writeFile(const std::string &name, const std::string &content) const {
        std::ofstream(file(name), std::ios::binary) << content;
    }

  private:
    orvtest::TempDir dir_;
};

// The controls thread on a board; started and ended by the test.
class ControlsRig {
  public:
    // The panel line is the board's slave, or with link set a link (made here) to it, so that
    // the board can be replaced under the same path.
    explicit ControlsRig(const Files &files, bool link = false) {
        if (link) {
            link_ = files.file("panel");
            std::filesystem::create_symlink(board_->slave_path(), link_);
        }
        setenv("DECKHOST_PANEL_TTY", link ? link_.c_str() : board_->slave_path().c_str(), 1);
        platform_reload();
    }

    orvtest::PtyPeer &board() { return *board_; }

    // The board goes (its end of the line closes) and a new one waits at the link.
    void replaceBoard() {
        auto next = std::make_unique<orvtest::PtyPeer>();
        std::filesystem::remove(link_);
        std::filesystem::create_symlink(next->slave_path(), link_);
        board_ = std::move(next);
    }

    // The board goes and nothing is at the link until replaceBoard.
    void removeBoard() {
        std::filesystem::remove(link_);
        board_.reset();
    }

    // Starts the thread and takes the start-up bytes off the board.
    void start() {
        fake_library_reset();
        fake_sound_reset();
        fake_sound_meters_reset();
        recorder_start(false);
        dek_init();
        ASSERT_TRUE(recorder_wait("mModuleInit 1", kWaitMs));
        for (const char *expected : {"F0 7E 7F 06 01 F7", "90 00 00", "90 41 01"}) {
            Bytes got;
            ASSERT_TRUE(board_->next_message(&got, 10s)) << expected;
            ASSERT_EQ(got, hex(expected));
        }
        started_ = true;
    }

    void stop() {
        if (!started_) return;
        started_ = false;
        post(mShutdownCmd, 0);
        EXPECT_TRUE(recorder_wait("mModuleDeath 1", kWaitMs));
        dek_destroy();
        recorder_stop();
    }

    ~ControlsRig() { stop(); }

    void tick() {
        msg m{};
        msg_stuff_sysex(&m, mVUpdate, 0);
        q_put(d.input_q, &m, Q_PRIORITY, Q_WAIT_FOREVER);
    }
    void ticks(int count) {
        for (int i = 0; i < count; ++i) tick();
    }
    // Posts count ticks a few at a time, waiting for the queue to empty between them, so that
    // what the thread sends itself meanwhile always finds room in its queue.
    void ticksWithRoom(int count) {
        constexpr int kBatch = 50;
        for (int done = 0; done < count; done += kBatch) {
            ticks(std::min(kBatch, count - done));
            ASSERT_TRUE(queueDrained());
        }
    }

    // Waits until the thread has taken everything from its queue.
    static bool queueDrained() {
        return eventually([] {
            mq_attr attr{};
            return mq_getattr(d.input_q->data.pollable.send_mqd, &attr) == 0 && attr.mq_curmsgs == 0;
        });
    }

    // The next message from the thread to the board that is not a meter value.
    bool nextLedMessage(Bytes *out) {
        while (board_->next_message(out, 10s)) {
            if ((*out)[0] != 0xB0) return true;
        }
        return false;
    }

    // Posts the screen-LED write (home lit) and returns the LED messages the board got before
    // it: everything the messages posted earlier wrote.
    std::vector<Bytes> ledsUntilMarker() {
        postValue(mLEDChange, 7, 1, 7);
        std::vector<Bytes> before;
        Bytes got;
        while (nextLedMessage(&got)) {
            if (got == hex("90 41 00")) {
                for (const char *rest : {"90 42 00", "90 43 00", "90 40 01"}) {
                    EXPECT_TRUE(board_->next_message(&got, 10s));
                    EXPECT_EQ(got, hex(rest));
                }
                return before;
            }
            before.push_back(got);
        }
        ADD_FAILURE() << "the marker never came";
        return before;
    }

    // Every tick posted so far has been handled: the deck A meter moves, and the tick that
    // writes it comes after them.
    // The queue is empty first, so no tick still waiting there sees the new level.
    void syncTicks() {
        ASSERT_TRUE(queueDrained());
        const bool half = meter_ != 0.5f;
        meter_ = half ? 0.5f : 0.25f;
        fake_sound_set_vu(2, meter_);
        tick();
        const Bytes want = hex(half ? "B0 30 36" : "B0 30 35");
        Bytes got;
        while (board_->next_message(&got, 10s)) {
            if (got == want) return;
        }
        ADD_FAILURE() << "the meter never moved";
    }

  private:
    std::unique_ptr<orvtest::PtyPeer> board_ = std::make_unique<orvtest::PtyPeer>();
    std::string link_;
    bool started_ = false;
    float meter_ = 0;
};

} // namespace dekrig
