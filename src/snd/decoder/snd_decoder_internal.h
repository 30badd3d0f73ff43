// The decoder thread's steps, shared by its files. Decoder thread only, except where noted.
#pragma once

#include "snd_decoder.h"
#include "snd_song_length.h"

// Puts a named message {w0, w1, w2} with the deck's id on the reply queue, or broadcasts it;
// waits as long as needed, at most 1 s once the shutdown has begun.
void snd_decoder_send(snd_decoder_context *dctx, u16 name, u32 w0, u32 w1, u32 w2, bool broadcast);

// mLoadCmd, mUnloadCmd, mRefreshOnAnalyzed and mDecodeCmd.
void snd_decoder_do_load(snd_decoder_context *dctx, u32 song_id, u32 rbox_id);
void do_unload(snd_decoder_context *dctx, u32 rbox_id);
void snd_decoder_do_refresh(snd_decoder_context *dctx, u32 song_id);
void snd_decoder_do_decode(snd_decoder_context *dctx, decode_rq rq);

// Reports the song's length to the engine: at once with force (actual_len, when not 0, is the
// length the file turned out to have), else throttled (see snd_decoder_decode.cpp).
void update_song_duration(snd_decoder_context *dctx, bool force, u32 actual_len);

// Analysis slots: the slot the audio thread holds (-1 none); a slot it neither holds nor was
// offered (an untaken offer is withdrawn when needed); offering a slot; withdrawing the offer.
int snd_decoder_held(const snd_decoder_context *dctx);
int snd_decoder_free_slot(snd_decoder_context *dctx);
void snd_decoder_offer(snd_decoder_context *dctx, int slot);
void snd_decoder_withdraw(snd_decoder_context *dctx);
// Needs: slot free (snd_decoder_free_slot). Returns: its analysis object, closed.
songanalysis_struct *snd_decoder_prepare_slot(snd_decoder_context *dctx, int slot);
