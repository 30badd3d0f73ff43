// The interface thread: queue, language, theme, the display (with retries and the watchdog
// that lets the supervisor restart the X server), the window, the announcement, and the GTK
// main loop with the message pump until shutdown. Only this thread calls GTK, and every GTK
// call runs inside it (from the main loop's timeouts), so no GDK lock is taken.
#include "lcd/lcd.h"

#include "db/records/db_settings.h"
#include "lcd/overlay/lcd_framebuffer.h"
#include "lcd/window/lcd_cover_loader.h"
#include "lcd/window/lcd_gettext.h"
#include "lcd/home/lcd_home.h"
#include "lcd/shell/lcd_main_panel.h"
#include "lcd/shell/lcd_msgs.h"
#include "lcd/popups/lcd_popup.h"
#include "lcd/shell/lcd_pump.h"
#include "lcd/shell/lcd_screens_source.h"
#include "lcd/shell/lcd_send.h"
#include "lcd/shell/lcd_state.h"
#include "lcd/status/lcd_status_bar.h"
#include "lcd/window/lcd_window.h"
#include "lcd/shell/lcd_wrapper.h"
#include "platform/appdirs.h"
#include "sys/dispatch/dispatch.h"
#include "sys/dispatch/dispatch_timed.h"
#include "sys/proc/systhread.h"
#include "sys/proc/verbose.h"

#include <cstdio>
#include <cstdlib>
#include <gtk/gtk.h>
#include <unistd.h>

namespace {

constexpr int kDisplayTries = 20;
constexpr u32 kWatchdogMs = 4000;
constexpr guint kPumpMs = 100;
// Messages held past the queue's ring while the pump catches up (a few hundred bytes each).
constexpr u32 kHeldMessages = 16384;
constexpr guint kStatusBarMs = 50;
constexpr guint kInitScreenMs = 2000;
// What a thread made with default attributes gets; GTK and its theme engine are deep callers.
constexpr std::size_t kStackBytes = 8u << 20;

constexpr u16 kSettingRequests[] = {mSettingGetTrackEndWarning, mSettingGetMIDIChannel,   mSettingGetPitchSlider,
                                    mSettingGetLoadWarning,     mSettingGetJumpTo,        mSettingGetKeylockA,
                                    mSettingGetKeylockB,        mSettingGetScreenBrightness};

gboolean exitInitScreen(gpointer) {
    if (lcd_get_screen_def() == LCD_SCREEN_TYPE_NONE) lcd_to_browse(0);
    return FALSE;
}

void openDisplayOrExit() {
    for (int attempt = 1; attempt <= kDisplayTries; ++attempt) {
        if (gtk_init_check(nullptr, nullptr)) return;
        sleep(1);
        std::fputs("Waiting for Xfbdev...\n", stderr);
    }
    std::fputs("Xfbdev either didn't start or didn't start quickly enough -- gave up waiting for it.\n", stderr);
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(1); // other threads hold locks and queues: no exit handlers, no destructors
}

gboolean pumpTick(gpointer queue) {
    return lcd_check_msg_que_callback(static_cast<msgq *>(queue));
}

// mReadyForPopups follows when the first browse screen is built (lcd_finish_list_screen_setup).
void announce() {
    lcd_send_sysex(mModuleInit, MODULE_LCD);
    for (u16 name : kSettingRequests) lcd_send_setting(name, 0);
}

void lcd_gtk_task(msgq *queue) {
    lcd_bind_text_domain((platform_resource_dir() + "/locale/").c_str());
    lcd_set_language(static_cast<int>(db_get_setting(SETTING_LANGUAGE)));
    lcd_load_theme();

    msg wake{};
    msg_stuff_sysex(&wake, mModuleWake, MODULE_LCD);
    const qticket_t watchdog = q_timedput(nullptr, &wake, Q_PRIORITY, kWatchdogMs);
    g_set_prgname("deckhost");
    openDisplayOrExit();
    q_cancel_timedput(watchdog);

    GtkWidget *window = lcd_set_up_window();
    GtkWidget *wrapper = lcd_screen_wrapper_new();
    lcd_start_popup_system(&wrapper);
    gtk_container_add(GTK_CONTAINER(window), wrapper);
    gtk_widget_show_all(window);

    announce();
    g_timeout_add(kPumpMs, pumpTick, queue);
    g_timeout_add(kStatusBarMs, lcd_status_bar_callback, nullptr);
    // The waveform renderer reads the engine and the deck screens from now on (it draws nothing
    // when the overlay's set-up failed).
    lcd_framebuffer_bind(lcd_screens_source());
    lcd_framebuffer_start();
    gtk_main();
    lcd_cover_stop();
    lcd_destroy_popup_system();

    const auto ids = lcd_msgs();
    q_unregister(queue, ids.data(), static_cast<int>(ids.size()));
    // Pop-up requests that came after the end began carry their senders' texts, now ours.
    for (msg left{}; q_get(queue, &left, nullptr, 0) >= 0;)
        if (msg_get_name(&left) == mDisplayPopupCmd) std::free(left.sysex.body.pop_up.param);
    q_destroy(queue);
    lcd_pump_teardown();
    lcd_send_sysex(mModuleDeath, MODULE_LCD);
}

void *lcd_taskmain(void *queue) {
    lcd_initialize_params();
    // The overlay's place on the screen, set and blanked before the display opens; the renderer
    // starts once the interface's timeouts are in place.
    lcd_framebuffer_init(30, 108, 420, 120);
    lcd_gtk_task(static_cast<msgq *>(queue));
    lcd_home_teardown();
    lcd_framebuffer_destroy();
    return nullptr;
}

} // namespace

int lcd_check_msg_que_callback(msgq *lcd_que) {
    const unsigned events = lcd_pump_tick(lcd_que);
    if (events & LCD_PUMP_UNBLOCKED) g_timeout_add(kInitScreenMs, exitInitScreen, nullptr);
    if (events & LCD_PUMP_QUIT) gtk_main_quit();
    return TRUE;
}

int lcd_init() {
    setenv("DISPLAY", ":0", 0);
    // The queue is there before the thread: nothing sent to the interface while it starts is lost.
    msgq *queue = q_create("@lcd_in_q", Q_TYPE_FAST, 256);
    // No thread waits on the interface: it may be waiting on that thread's own queue (a key's
    // request to the library while the library tells of a flood of drive events).
    q_hold_when_full(queue, kHeldMessages);
    const auto ids = lcd_msgs();
    q_register(queue, ids.data(), static_cast<int>(ids.size()));
    const pthread_t thread = sys_thread_start({"lcd", kStackBytes, SCHED_OTHER, 0}, lcd_taskmain, queue);
    pthread_detach(thread);
    if (verbose) std::printf("LCD: Thread Created.\n");
    return 0;
}
