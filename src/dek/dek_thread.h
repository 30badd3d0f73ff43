// The pieces of the controls thread, shared between its files. Everything here runs on the
// controls thread only.
#pragma once

#include "sys/msg/msg.h"

// Broadcasts a message. An id that the controls thread receives itself waits at most 100 ms
// for room, so the thread never blocks on its own full queue; others wait as long as it takes,
// up to a second: the engine's ring and the screen's, player's and library's queues hold what
// does not fit, and a queue that stays full a second (its module has ended or is stuck) does
// not get it.
void dek_send(const msg &m);
// Broadcasts a message that waits at most limit_ms for room (Q_WAIT_FOREVER: as long as it
// takes, up to a second; the thread's own ids never wait more than 100 ms).
void dek_send_within(const msg &m, u32 limit_ms);
// Where the controls' messages go instead of the queues, with the row's time limit: tests watch
// them there. Null gives the queues back.
using dek_sender = void (*)(const msg &m, u32 limit_ms);
void dek_set_sender(dek_sender sender);
// Broadcasts a named message with an empty body.
void dek_send_named(u16 name, u16 id);

// The 50 ms work: demo restart count, idle shut-off, crossfader LEDs, level LEDs and meters.
void dek_tick();

// The demo and video messages: mSettingConfirmDemoScreen, mPlayMovieConfirm,
// mVideoSoundConfirm, mVideoFinished.
void dek_demo_message(const msg &m);

// The answer to the shutdown confirmation (mPopupResponse for pop-up 0).
void dek_shutdown_answer(const msg &m);

// Starts the copy of the shutdown picture into the screen's framebuffer, one second from now,
// so that it lands after the program has ended. Returns: whether the copy was started.
bool dek_shutdown_picture();
