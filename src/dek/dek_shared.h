// The control module's values that cross threads, each read without a lock:
//   dekInput.version  writer: control thread (parser), once all four bytes are in;
//                     reader: the interface (dek_get_cf_version). Release / acquire, so the
//                     word is whole when it is seen.
//   d.lock            writer: control thread; reader: the interface (dek_get_lock). Relaxed.
//   d.power_flag      writer: the interface (dek_set_poweroff) and the control thread;
//                     reader: control thread. Relaxed.
//   jog_position      (dek_panel.cpp) writer: control thread, one add per jog report; reader:
//                     the audio thread every period (dek_get_jog_position). Relaxed: the engine
//                     takes the count's change from period to period, nothing else hangs on it.
//   nav_position      (dek_panel.cpp) writer: control thread; reader: the interface every
//                     100 ms (dek_get_nav_position). Relaxed.
//   video_demo        writer: the controls thread (dek_video_start, before the video thread
//                     starts) and the video thread (cleared on quit); reader: the video thread.
//                     Relaxed: the thread start orders the first write.
//   the video thread's running flag (dek_video.cpp): cleared by the video thread before its
//                     end report, taken by dek_video_start. Release / acquire.
//   the video thread's joining flag (dek_video.cpp): set by a joiner (dek_video_start,
//                     dek_video_join) around its join; read by the video thread, which then
//                     stops retrying its end report to the controls queue. Release / acquire.
//   d.input_q         written before the first video thread starts and after the last is
//                     joined; read by the video thread for its end report.
// tap_bpm, bpm_type and tap_index are guarded by the deck's api_info_lock instead.
#pragma once

#include "dek/dek_data.h"
#include "dek/dek_link.h"
