// The panel board's version as the interface reads it, for programs without the controls
// module. In an object of its own: a program that links the real module takes the module's.
#include "dek/dek_link.h"
#include "neighbours/neighbours.h"

#include <array>
#include <atomic>
#include <mutex>

namespace {
std::mutex lock;
bool known = false;
std::array<u8, 4> bytes{};
} // namespace

void fake_controls_set_board(const u8 *version) {
    std::lock_guard guard(lock);
    known = version != nullptr;
    if (known) std::copy(version, version + 4, bytes.begin());
}

int dek_get_cf_version(u8 *out) {
    std::lock_guard guard(lock);
    if (!known) return -1;
    std::copy(bytes.begin(), bytes.end(), out);
    return 0;
}
