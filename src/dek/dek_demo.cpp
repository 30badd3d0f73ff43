// The demo mode's states and the videos the controls thread starts, and the answer to the
// shutdown confirmation with its picture.
#include "dek/dek_data.h"
#include "dek/dek_panel.h"
#include "dek/dek_thread.h"
#include "dek/dek_video.h"

#include "lcd/overlay/lcd_framebuffer.h"
#include "platform/appdirs.h"
#include "platform/platform.h"
#include "sys/proc/childproc.h"
#include "sys/dispatch/dispatch_timed.h"

#include <cstdio>
#include <string>

namespace {

constexpr u32 kCountdownDelayMs = 1000;
constexpr unsigned kPictureDelayMs = 1000;
constexpr u16 kShutdownPopup = 0;
constexpr u8 kYesRow = 1;

// The delayed sound request of the countdown, while it is pending.
qticket_t countdownRequest = 0;

void lockForVideo() {
    d.lock.store(true, std::memory_order_relaxed);
    lcd_framebuffer_video(true);
}

void unlockAfterVideo() {
    d.lock.store(false, std::memory_order_relaxed);
    lcd_framebuffer_video(false);
    // What the faders did meanwhile reaches the engine as an unlock sends it, without its key.
    dek_send_kept();
}

void demoSetting(int value) {
    if (value != 0) {
        if (d.demo != 0) return;
        std::printf("DEK: Demo Mode detected - starting countdown in 1s.\n");
        d.demo = 2;
        lockForVideo();
        msg m{};
        msg_stuff_sysex(&m, mVideoSoundReq, 0);
        countdownRequest = q_timedput(nullptr, &m, Q_PRIORITY, kCountdownDelayMs);
        return;
    }
    // Switched off: a countdown whose sound was not asked for yet ends here and gives the panel
    // back; a video already playing runs to its end.
    if (d.demo == 2 && countdownRequest != 0 && q_cancel_timedput(countdownRequest) == 0) unlockAfterVideo();
    countdownRequest = 0;
    d.demo = 0;
}

void videoFinished(u16 result) {
    if (result == 0 && d.demo == 2) {
        std::printf("DEK: Demo Mode Countdown not aborted - starting Demo video.\n");
        d.demo = 1;
        dek_video_start(1);
        return;
    }
    if (result != 0) d.demo = 0;
    dek_send_named(mVideoSoundRelease, 0);
    unlockAfterVideo();
}

} // namespace

void dek_demo_message(const msg &m) {
    switch (msg_get_name(&m)) {
    case mSettingConfirmDemoScreen: demoSetting(m.sysex.body.setting.value); break;
    case mPlayMovieConfirm:
        dek_send_named(mVideoSoundReq, 0);
        lockForVideo();
        break;
    case mVideoSoundConfirm:
        countdownRequest = 0;
        dek_video_start(d.demo);
        break;
    case mVideoFinished: videoFinished(m.sysex.id); break;
    default: break;
    }
}

void dek_shutdown_answer(const msg &m) {
    if (m.sysex.id != kShutdownPopup) return;
    if (m.sysex.body.pop_up.hl_row != kYesRow) {
        d.power_flag.store(0, std::memory_order_relaxed);
        return;
    }
    dek_send_named(mShutdownReq, SHUTDOWN_ID_EXIT);
    dek_shutdown_picture();
}

bool dek_shutdown_picture() {
    const std::string input =
        "if=" + platform_resource_dir() + "/themes/GrayRed480x272/gtk-2.0/quilofour_shutdown_screen.rgb565";
    const std::string output = std::string("of=") + platform_path(PLATFORM_FB0);
    const char *const args[] = {"dd", input.c_str(), output.c_str(), "bs=960", "count=272", nullptr};
    sys_spawn_options options;
    options.delay_ms = kPictureDelayMs;
    options.unwaited = true;
    return sys_spawn(platform_tool_path(PLATFORM_TOOL_DD).c_str(), args, options) > 0;
}
