// The choice of the source of block-device events: the host's named pipe when one is named,
// else libudev on the unit's board and nothing on a host.
#include "platform/block_events.h"

#include "platform/platform.h"

#include <cstdlib>

namespace {

class NoEvents final : public platform_block_events {
  public:
    int fd() const override { return -1; }
    std::vector<platform_block_device> enumerate() override { return {}; }
    bool receive(platform_block_device *) override { return false; }
};

} // namespace

std::unique_ptr<platform_block_events> platform_block_events_open_none() {
    return std::make_unique<NoEvents>();
}

std::unique_ptr<platform_block_events> platform_block_events_open() {
    const char *events = std::getenv(PLATFORM_UDEV_EVENTS_VAR);
    if (events != nullptr && *events != '\0')
        return platform_block_events_open_fifo(events, std::getenv(PLATFORM_UDEV_DEVICES_VAR));
    return platform_is_board() ? platform_block_events_open_udev() : platform_block_events_open_none();
}
