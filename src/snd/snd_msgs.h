// The engine's message handling as the audio thread and start-up call it. What stands here is
// the idle form: the queues and the relay thread are real, commands other than the shutdown are
// taken and dropped, and the status snapshot carries the transport fields only.
#pragma once

struct snd_main_context;

// Creates "@snd_rt" (registered for the engine's broadcast ids) and "@snd_bcast" and starts the
// relay thread, which broadcasts everything put on "@snd_bcast" until it has relayed the
// engine's mModuleDeath. Returns: 0, or -1 after printing why (nothing is left made).
int snd_msgs_init(struct snd_main_context *ctx);

// Ends the relay thread with the engine's mModuleDeath (relayed unless the engine announced its
// death already), destroys both queues. Accepts a partial init. Not for the audio thread.
void snd_msgs_destroy(struct snd_main_context *ctx);

// Audio thread, start: asks for the engine's settings.
void snd_msgs_get_settings(struct snd_main_context *ctx);

// Audio thread, each period: takes at most four commands from "@snd_rt" without waiting, and
// none after one that left a reply. The shutdown command is forwarded to every decoder thread;
// the first decoder thread's end (mComponentDeath) sets stop and leaves the engine's
// mModuleDeath as the reply.
void snd_msgs_check(struct snd_main_context *ctx);

// Audio thread, each period: reads the decoder threads' completion flags.
void snd_decode_check(struct snd_main_context *ctx);

// Audio thread, each period: publishes each deck's status snapshot under a try-lock (a busy
// lock skips the deck for the period).
void snd_api_update_info(struct snd_main_context *ctx);

// Audio thread, each period: sends the pending reply (postprocess_msg) to the relay queue
// without waiting and clears it.
void snd_msgs_send(struct snd_main_context *ctx);
