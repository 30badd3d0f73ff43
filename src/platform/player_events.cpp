// The choice of the source of portable-player events: the host's named pipe when one is named,
// else libusbmuxd on the unit's board and nothing on a host.
#include "platform/player_events.h"

#include "platform/platform.h"

#include <cstdlib>

namespace {

class NoPlayers final : public platform_player_events {
  public:
    int list(std::vector<platform_player> *players) override {
        players->clear();
        return 0;
    }
    int subscribe(platform_player_callback, void *) override { return 0; }
    void unsubscribe() override {}
};

} // namespace

std::unique_ptr<platform_player_events> platform_player_events_open_none() {
    return std::make_unique<NoPlayers>();
}

std::unique_ptr<platform_player_events> platform_player_events_open() {
    const char *events = std::getenv(PLATFORM_USBMUX_EVENTS_VAR);
    if (events != nullptr && *events != '\0')
        return platform_player_events_open_fifo(events, std::getenv(PLATFORM_USBMUX_DEVICES_VAR));
    return platform_is_board() ? platform_player_events_open_usbmuxd() : platform_player_events_open_none();
}
