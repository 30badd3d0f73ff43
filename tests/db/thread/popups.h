// Pop-ups the library asks for during a test, taken as the interface would take them (their
// texts freed), so that none is lost and a full queue never holds the library up.
#pragma once

#include "sys/dispatch/dispatch.h"
#include "sys/msg/notice.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace dbtest {

// Pop-ups the library asks for, as the interface would take them: "<id> <text>".
class Popups {
  public:
    Popups() {
        queue_ = q_create("@test_popups", Q_TYPE_FAST, 16);
        q_register(queue_, kNames, 1);
    }
    Popups(const Popups &) = delete;
    Popups &operator=(const Popups &) = delete;
    ~Popups() {
        take();
        q_unregister(queue_, kNames, 1);
        q_destroy(queue_);
    }
    std::vector<std::string> take() {
        std::vector<std::string> seen;
        msg m{};
        while (q_get(queue_, &m, nullptr, 0) >= 0) {
            char *text = m.sysex.body.pop_up.param;
            seen.push_back(std::to_string(m.sysex.id) + " " + sys_notice_text(text, nullptr));
            std::free(text);
        }
        return seen;
    }

  private:
    static constexpr u16 kNames[] = {mDisplayPopupCmd};
    msgq *queue_ = nullptr;
};

} // namespace dbtest
