// The engine's message handling as the audio thread and start-up call it. Commands come in on
// "@snd_rt"; replies and notices leave through "@snd_bcast", whose relay thread broadcasts
// them, and loads, unloads, refreshes and the shutdown go on to the decoder threads. The audio
// thread never waits on a queue: what finds its queue full waits in the outbox for the next
// period.
#pragma once

struct snd_main_context;

// Creates "@snd_rt" (registered for the engine's 45 commands; its senders never wait: what does
// not fit the ring is held past it) and "@snd_bcast" and starts the relay thread, which
// broadcasts everything put on "@snd_bcast" through the timed delivery (never waiting on a full
// receiver) until it has relayed the engine's mModuleDeath, and prints the outbox's losses.
// Returns: 0.
int snd_msgs_init(struct snd_main_context *ctx);

// Ends the relay thread with the engine's mModuleDeath (relayed unless the engine announced its
// death already), destroys both queues. Accepts a partial init. Not for the audio thread.
void snd_msgs_destroy(struct snd_main_context *ctx);

// Audio thread, start: asks the settings store for the engine's eleven settings.
void snd_msgs_get_settings(struct snd_main_context *ctx);

// Audio thread, start of each period: takes and applies up to four commands from "@snd_rt"
// without waiting; stops early once one left a reply, and after a trigger command.
void snd_msgs_check(struct snd_main_context *ctx);

// Audio thread, each period: hands finished decodes to the playback controllers.
void snd_decode_check(struct snd_main_context *ctx);

// Audio thread, each period: publishes each deck's status record under a try-lock (a busy
// lock skips the deck for the period) and mirrors the words read without a lock.
void snd_api_update_info(struct snd_main_context *ctx);

// Audio thread, end of each period: the outbox first, then the decks' end-of-song signals,
// decode wake-ups, the deck confirmations, the recorder's notices and the routing of the reply.
void snd_msgs_send(struct snd_main_context *ctx);
