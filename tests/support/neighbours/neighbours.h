// Link-time fakes of the neighbours the player and the controls call directly (the library's
// settings, cursors, tempo and play queue; the sound engine's queries; the interface's
// call-ins), under the neighbours' own names. These functions set and read what the fakes hold.
// Every fake is safe to call from any thread.
#pragma once

#include "db/queue/db_rbox.h"
#include "orvsys/orvint.h"
#include "snd/playback/pb_control.h"
#include "sys/msg/msg.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

// Back to a new library: settings at their created values, no play queue, no cursors.
void fake_library_reset();
// While the returned lock is held, every call into the fake library waits: the caller stalls as
// on a busy library.
std::unique_lock<std::mutex> fake_library_hold();
void fake_library_set_setting(u32 code, u32 value);

struct fake_rbox_entry {
    u32 entry_id;
    u32 song_id;
    u8 play_state;
};
// The play queue in queue order.
std::vector<fake_rbox_entry> fake_rbox_entries();
void fake_rbox_set_playstate(u32 entry_id, u8 state);
// The library's own record of the main decks, as it keeps it from the load and unload
// confirmations it receives: feed it every message the library would get.
void fake_library_observe(const msg &m);

// A song's stored positions (DbCursorCode order, 0xFFFFFFFF = unset) and gain, with the
// number of writes through db_set_user_cursors, db_set_cursor and db_store_deck_cursors, and of
// those of db_store_deck_cursors that would not tell the DJ of a failure.
struct fake_song_cursors {
    u32 cursors[10];
    u32 gain;
    u32 writes;
    u32 untold;
};
// Stores cue, T1 to T3, the song start and the gain as if a former session had; counts no write.
void fake_library_store_cursors(u32 song_id, u32 cue, u32 t1, u32 t2, u32 t3, u32 gain, u32 start = 0xFFFFFFFFu);
// Stores a loop (type, start, end) as if a former session had; counts no write.
void fake_library_store_loop(u32 song_id, u32 type, u32 start, u32 end);
fake_song_cursors fake_library_cursors(u32 song_id);

// Tempo stored with db_set_tapped_bpm or db_store_deck_tempo; 9999 when none.
float fake_library_tapped_bpm(u32 song_id);
// The bpmType stored with it; -1 when none.
int fake_library_tapped_type(u32 song_id);

// The engine's read-only queries: what they answer from now on.
void fake_sound_reset();
void fake_sound_set_position(DeckCode deck, int rc, s32 position, s32 length);
// What snd_sync_check answers for the deck: the speed, and whether it leaves jump set.
void fake_sound_set_sync(DeckCode deck, frac_t speed, bool jump);
// What snd_get_deck_info (tempo, start tempo, bpmType) and snd_get_start_bpm answer for the deck.
void fake_sound_set_tempo(DeckCode deck, float bpm, float start_bpm, int type);
// The deck's record stays of song track, as the engine's does until it publishes the record of
// a new song (0: the record is of the song the player holds, as at start).
void fake_sound_hold_record(DeckCode deck, u32 track);
// What snd_get_loop_state answers for the deck (LOOP_OFF at start).
void fake_sound_set_loop_state(DeckCode deck, pb_loop_state state);
// What snd_get_speed answers for the deck (1.0 at start and after a reset).
void fake_sound_set_speed(DeckCode deck, float speed);
// The beat position snd_get_deck_info reports for the deck while it holds a song (one set
// with fake_sound_set_position, rc 0), which it also reports as loaded with that position
// and length; not a number at start and after a reset.
void fake_sound_set_beat(DeckCode deck, float beat_pos);
// What snd_get_global_snap_state answers (off at start and after a reset).
void fake_sound_set_snap(bool on);

// The interface's call-ins.
void fake_lcd_set_play_mode(int mode);
void fake_lcd_set_hot_cue_state(int state);

// The controls' knob count and lock, and the recorder's state, as the interface reads them.
void fake_controls_set_nav_position(s32 position);
void fake_controls_set_lock(bool on);
// The panel board's four version bytes (dek_get_cf_version); null: not answered yet (the start).
void fake_controls_set_board(const u8 *version);
// Returns: how often the interface asked the controls to prepare a power-off.
int fake_controls_poweroff_count();
void fake_sound_set_recording(bool on);
// The tempo the controls hold for deck A or B (0 at start).
void fake_controls_set_bpm(DeckCode deck, float bpm, int type = 0);

// A song record as db_get_ddb_song_rec answers it from now on; songs not set read as a record
// titled "Song <id>", songs set missing as none. An empty artist reads as null.
struct fake_song {
    u32 id = 0;
    bool missing = false;
    std::string title, artist, album, genre, format, comments;
    float bpm = 9999.0f, tapped_bpm = 9999.0f;
    int bpm_type = 0;
    u32 playtime = 0, bitrate = 0;
    u16 track = 0, year = 0, device = 0;
    bool analysed = false;
};
void fake_library_set_song(const fake_song &song);
void fake_library_forget_songs();

// The analysis record db_get_analysis_rec answers for a song from now on: its result and
// waveform files (the seek table beside them). Songs not set have none.
void fake_library_set_analysis(u32 song_id, const std::string &result_path, const std::string &waveform_path);
void fake_library_forget_analyses();

// The drives the library knows as attached: {id, name}; none at start.
void fake_library_set_drives(std::vector<std::pair<u32, std::string>> attached);
// The DJ name db_get_dj_name reads ("Quilo4" at start).
void fake_library_set_dj_name(std::string name);
// Minutes of recording left on each attached drive, as the drive list with time reports them.
void fake_library_set_drive_minutes(int minutes);

// The session ids db_delete_session_rec was called with since the last take, oldest first.
std::vector<u32> fake_library_take_deleted_sessions();
