// Pop-ups a library call asks for, taken as the interface would take them (their texts freed)
// and printed when the taker goes: "popup <id> <text>".
#pragma once

#include "sys/dispatch/dispatch.h"
#include "sys/msg/msgvocab.h"

#include <cstdio>
#include <cstdlib>

class Popups {
  public:
    Popups() {
        queue_ = q_create("@dbctl_popups", Q_TYPE_FAST, 64);
        if (queue_ != nullptr) q_register(queue_, kNames, 1);
    }
    Popups(const Popups &) = delete;
    Popups &operator=(const Popups &) = delete;
    ~Popups() {
        if (queue_ == nullptr) return;
        msg m{};
        while (q_get(queue_, &m, nullptr, 0) >= 0) {
            char *text = m.sysex.body.pop_up.param;
            printf("popup %u %s\n", static_cast<unsigned>(m.sysex.id), text != nullptr ? text : "");
            std::free(text);
        }
        q_unregister(queue_, kNames, 1);
        q_destroy(queue_);
    }

  private:
    static constexpr u16 kNames[] = {mDisplayPopupCmd};
    msgq *queue_ = nullptr;
};

