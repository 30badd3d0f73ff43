// The interface's logic driven in the test's own thread: a probe queue registered for the ids
// the interface sends, drained without waiting, and handlers that write down their calls.
#pragma once

#include "harness/recorder.h"
#include "lcd/popups/lcd_popup.h"
#include "lcd/shell/lcd_pump.h"
#include "lcd/browse/lcd_browse.h"
#include "lcd/browse/lcd_browse_commands.h"
#include "lcd/browse/lcd_browse_window.h"
#include "lcd/home/lcd_home.h"
#include "lcd/shell/lcd_main_panel.h"
#include "lcd/shell/lcd_msgs.h"
#include "lcd/settings/lcd_settings.h"
#include "lcd/status/lcd_status_bar.h"
#include "lcd/shell/lcd_transitions.h"
#include "lcd/wave/lcd_wave_screen.h"
#include "lcd/shell/lcd_state.h"
#include "neighbours/neighbours.h"
#include "sys/dispatch/dispatch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace lcdrig {

inline std::vector<std::string> handlerCalls;

template <int Role> void noteHandler(int param) {
    static constexpr const char *kNames[LCD_H_COUNT] = {"up",   "down", "left",   "right", "btn1", "btn2",
                                                        "btn3", "btn4", "btn5",   "btn6",  "btn7", "btn8",
                                                        "browse", "rbox", "home", "wave", "settings", "char"};
    handlerCalls.push_back(std::string(kNames[Role]) + " " + std::to_string(param));
}

inline void installHandlers() {
    lcd_set_arrow_key_handlers(noteHandler<LCD_H_UP>, noteHandler<LCD_H_DOWN>, noteHandler<LCD_H_LEFT>,
                               noteHandler<LCD_H_RIGHT>);
    lcd_set_left_ctext_handlers(noteHandler<LCD_H_BTN1>, noteHandler<LCD_H_BTN1 + 1>, noteHandler<LCD_H_BTN1 + 2>,
                                noteHandler<LCD_H_BTN1 + 3>);
    lcd_set_right_ctext_handlers(noteHandler<LCD_H_BTN1 + 4>, noteHandler<LCD_H_BTN1 + 5>,
                                 noteHandler<LCD_H_BTN1 + 6>, noteHandler<LCD_H_BTN8>);
    lcd_set_fixed_btn_handlers(noteHandler<LCD_H_BROWSE>, noteHandler<LCD_H_RBOX>, noteHandler<LCD_H_HOME>,
                               noteHandler<LCD_H_WAVE>, noteHandler<LCD_H_SETTINGS>);
    lcd_set_char_handler(noteHandler<LCD_H_CHAR>);
}

// The interface's own queue "@lcd_in_q", registered for its ids, with its announcement
// pumped so that input is no longer blocked.
inline msgq *openInterfaceQueue() {
    msgq *queue = q_create("@lcd_in_q", Q_TYPE_FAST, 256);
    const auto ids = lcd_msgs();
    q_register(queue, ids.data(), static_cast<int>(ids.size()));
    msg init{};
    msg_stuff_sysex(&init, mModuleInit, MODULE_LCD);
    q_put(queue, &init, Q_PRIORITY, 0);
    lcd_pump_tick(queue);
    return queue;
}

// Pumps what is left (the interface frees its heap texts) and removes the queue.
inline void closeInterfaceQueue(msgq *queue) {
    lcd_pump_tick(queue);
    const auto ids = lcd_msgs();
    q_unregister(queue, ids.data(), static_cast<int>(ids.size()));
    q_destroy(queue);
}

// A queue that receives what the interface sends (every id but the ones the interface itself
// is registered for, plus those named), read back in the test's thread.
class Probe {
  public:
    explicit Probe(std::vector<u16> ids) : ids_(std::move(ids)) {
        queue_ = q_create("@lcd_probe", Q_TYPE_FAST, 256);
        q_register(queue_, ids_.data(), static_cast<int>(ids_.size()));
    }
    ~Probe() {
        drain();
        q_unregister(queue_, ids_.data(), static_cast<int>(ids_.size()));
        q_destroy(queue_);
    }
    Probe(const Probe &) = delete;
    Probe &operator=(const Probe &) = delete;

    // Returns: the lines of the messages waiting, oldest first; pop-up texts are freed.
    std::vector<std::string> drain() {
        std::vector<std::string> lines;
        msg m{};
        while (q_get(queue_, &m, nullptr, 0) >= 0) {
            lines.push_back(recorder_format(m));
            if (msg_is_sysex(&m) && m.sysex.name == mDisplayPopupCmd) std::free(m.sysex.body.pop_up.param);
        }
        return lines;
    }

  private:
    std::vector<u16> ids_;
    msgq *queue_ = nullptr;
};

// Every test starts from the interface's start-up state with the handlers installed.
class InterfaceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        lcd_state_reset();
        lcd_popup_reset();
        lcd_pump_reset();
        lcd_home_reset();
        lcd_browse_window_reset(lcd_browse_state());
        fake_controls_set_nav_position(0);
        fake_controls_set_lock(false);
        fake_sound_set_recording(false);
        fake_sound_reset();
        handlerCalls.clear();
        installHandlers();
    }
    void TearDown() override {
        lcd_popup_reset();
        lcd_pump_teardown();
    }
};

} // namespace lcdrig
