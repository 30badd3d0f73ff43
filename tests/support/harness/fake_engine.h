// A stand-in sound engine on its own queue: it answers the deck commands with the engine's
// replies, each command under a policy a test sets (confirm, fail with an error code, answer
// late, or not at all), and lets a test inject the engine's own announcements.
// A created trigger is confirmed at the position snd_get_song_position answers for the deck.
#pragma once

#include "orvsys/orvint.h"
#include "sys/msg/msg.h"

enum fake_reply_kind {
    FAKE_CONFIRM = 0,
    FAKE_ERROR = 1, // answered with the command's error reply carrying err
    FAKE_DROP = 2,  // never answered
};

struct fake_policy {
    fake_reply_kind kind = FAKE_CONFIRM;
    int err = 0;
    u32 delay_min_ms = 0; // the answer comes after a delay drawn from [min, max]
    u32 delay_max_ms = 0;
};

// Creates the queue "@fake_snd", registers it for the commands it answers and starts its
// thread. Every policy starts as an immediate confirmation.
void fake_engine_start(u32 seed = 1);
// Stops and joins the thread, destroys the queue. Answers still pending as timed puts are
// delivered later unless the dispatcher is destroyed first.
void fake_engine_stop();

// Needs: command is one of mLoadCmd, mUnloadCmd, mPlayCmd, mPauseCmd, mLoadTriggerCmd,
// mCreateTriggerCmd, mLoadLoopCmd, mVideoSoundReq.
void fake_engine_set_policy(u16 command, const fake_policy &policy);
// The loads of that song fail with err (a load error reply) whatever mLoadCmd's policy says;
// song 0 forgets every such song. Cleared by fake_engine_start.
void fake_engine_fail_song(u32 song, int err);
// Commands the engine has taken so far, of that id.
u32 fake_engine_count(u16 command);

// The engine's own announcements, broadcast at once.
void fake_engine_near_song_end(u16 deck, u32 index);
void fake_engine_end_of_song(u16 deck);
void fake_engine_sync_confirm(u16 deck);
