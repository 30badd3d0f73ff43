// A drive whose contents change while the unit walks it (a gadget, a player whose file system is
// a program): a thread of the test's own exchanges pairs of entries (a folder of the drive and a
// link off it) with renameat2(RENAME_EXCHANGE), again and again, until it is stopped.
#pragma once

#include <atomic>
#include <cstddef>
#include <fcntl.h>
#include <stdio.h>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace orvtest {

class Swapper {
  public:
    // Starts exchanging; returns once every pair was exchanged a few times.
    explicit Swapper(std::vector<std::pair<std::string, std::string>> pairs) : pairs_(std::move(pairs)) {
        thread_ = std::thread([this] {
            while (!stop_.load()) {
                for (const auto &[a, b] : pairs_)
                    if (syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0)
                        ++swaps_;
            }
        });
        while (swaps_.load() < static_cast<long>(4 * pairs_.size()) && !pairs_.empty()) std::this_thread::yield();
    }
    Swapper(const Swapper &) = delete;
    Swapper &operator=(const Swapper &) = delete;
    ~Swapper() { stop(); }

    // Stops exchanging (each pair is left as the last exchange left it).
    // Returns: the exchanges made.
    long stop() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
        return swaps_.load();
    }

  private:
    std::vector<std::pair<std::string, std::string>> pairs_;
    std::atomic<bool> stop_{false};
    std::atomic<long> swaps_{0};
    std::thread thread_;
};

} // namespace orvtest
