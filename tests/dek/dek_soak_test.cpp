// The controls thread flooded from both sides at once: a board that sends without pause while
// the bus brings a thousand of each request. Nothing is lost and the thread still ends.
#include "dek_rig.h"

#include <atomic>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

using namespace dekrig;

constexpr int kRequests = 1000;

// Plays a busy board: writes notes, controls and junk whenever the line takes them and reads
// everything the thread writes, so that neither side ever waits for the other.
class BusyBoard {
  public:
    explicit BusyBoard(int master) : master_(master) {
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        thread_ = std::thread([this] { run(); });
    }
    ~BusyBoard() {
        stop_ = true;
        thread_.join();
    }
    long sent() const { return sent_; }

  private:
    void run() {
        const Bytes chunk = hex("90 05 7F 80 05 00 B0 10 40 B1 10 7F FF C0 00 00 90 41");
        char sink[512];
        while (!stop_) {
            pollfd p{master_, POLLIN | POLLOUT, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            if (p.revents & POLLIN) (void)!read(master_, sink, sizeof sink);
            if (p.revents & POLLOUT) {
                const ssize_t n = write(master_, chunk.data(), chunk.size());
                if (n > 0) sent_ += n;
            }
        }
    }
    int master_;
    std::atomic<bool> stop_{false};
    std::atomic<long> sent_{0};
    std::thread thread_;
};

TEST(DekSoak, QueueAndPanelFloodedTogether) {
    Files files;
    ControlsRig rig(files);
    ASSERT_NO_FATAL_FAILURE(rig.start());
    {
        BusyBoard board(rig.board().master_fd());
        for (int i = 0; i < kRequests; ++i) {
            postValue(mLEDChange, static_cast<u16>(i % 2), i % 3, BTN_PLAY);
            postValue(mSettingConfirmFirstRun, 0, 0);
            postValue(mSettingConfirmVU, 0, i % 2);
            post(i % 2 ? mConfirmSongAnalysis : mEndAnalysis, 0);
            rig.tick();
        }
        EXPECT_TRUE(eventually([] { return count("mSettingGetDemoScreen 0") == kRequests; }));
        EXPECT_GT(board.sent(), 0);
    }
    rig.stop();
    EXPECT_EQ(count("mSettingGetDemoScreen 0"), kRequests);
}

} // namespace
