// Decks of their own, driven the way the engine's message handling drives them: a private
// engine record with seven decks (or the engine's own, whose status the engine's queries then
// report), one deck's real decoder thread, and per period the replies of that thread (load
// and unload confirmations, lengths, analysis), the decode hand-off, process_decks and the
// decks' status snapshot. For the deck tests, the benchmarks, sndharness, and the interface's
// tests that show a real deck.
#pragma once

#include "snd/engine/snd_context.h"
#include "snd/decoder/snd_song_source.h"
#include "sys/msg/msg.h"

#include <initializer_list>
#include <string>
#include <vector>

namespace snddrv {

// One song of the table source.
struct Song {
    u32 id = 0;
    std::string audio{};  // the audio file
    std::string seek{};   // seek-table file (none when empty)
    std::string result{}; // analysis result file (none when empty)
    float bpm = 9999.0f;
    float tapped_bpm = 9999.0f;
    bpmType bpm_type = BPM_NotAn_NoTag;
    bool record = true;          // false: the library has no such song
    bool analysis_record = true; // false: no analysis record even with files named
};

// Installs a table of songs as the decoder threads' source (process-wide). An analysis record
// is given when seek or result is named.
void songs_set(const std::vector<Song> &songs);
// Back to the library's reads.
void songs_clear();

// A short pause for loops that wait on the decoder thread.
void sleep_a_little();

class Driver {
  public:
    // Needs: the dispatcher running. Builds the seven decks and starts the decoder threads of
    // the decks named (the first is the one the calls below address by default). ok() tells
    // whether it all came up.
    explicit Driver(std::initializer_list<DeckCode> decks) : Driver(decks, false) {}
    explicit Driver(DeckCode deck) : Driver({deck}) {}
    // Drives the engine's own record (snd_main_context), so that snd_get_song_position and the
    // other queries read these decks. Needs: the engine not started; one such driver at a time.
    struct EngineRecord {};
    Driver(EngineRecord, DeckCode deck) : Driver({deck}, true) {}
    ~Driver();
    Driver(const Driver &) = delete;
    Driver &operator=(const Driver &) = delete;

    bool ok() const { return ok_; }
    struct snd_main_context &ctx() { return *ctx_; }
    snd_deck &deck() { return ctx_->deck[decks_.front()]; }
    snd_deck &deck(DeckCode d) { return ctx_->deck[d]; }

    // mLoadCmd as the engine forwards it; runs periods until the load is confirmed or fails
    // (at most 20 s). Returns: 0, or the error of mLoadError (-1000 on time-out).
    int load(u32 song_id) { return load(decks_.front(), song_id); }
    int load(DeckCode d, u32 song_id);
    // mUnloadCmd; runs periods until mUnloadSongOK (at most 20 s). Returns: whether it came.
    bool unload(DeckCode d);
    bool unload() { return unload(decks_.front()); }
    // Starts the deck at normal speed with no count-down.
    void play(DeckCode d);
    void play() { play(decks_.front()); }
    // One 256-frame step: replies, decode check, process_decks, decode wake-up. In lock-step it
    // first waits (wait_decodes); otherwise it never blocks (the audio thread's rules hold).
    void period();
    // Waits (at most 20 s) until no decode asked of the decks' threads is outstanding.
    void wait_decodes();
    // Runs periods until pred() or 20 s. Returns pred().
    template <typename Pred>
    bool run_until(Pred pred);

    // Lock-step: each period first waits for the decodes asked in the one before, so that a
    // run does not depend on how fast the decoder threads are (a deck never underruns).
    bool lockstep = false;
    // Every reply taken so far, in order.
    std::vector<msg> replies;
    int decode_errors = 0;

  private:
    Driver(std::initializer_list<DeckCode> decks, bool engine_record);
    void take_replies();
    void decode_check(snd_deck &dk);
    void decode_wakeup(snd_deck &dk);
    bool wait_reply(u16 a, u16 b, msg *got);

    struct snd_main_context *ctx_ = nullptr;
    bool engine_record_ = false;
    msgq *queue_ = nullptr;
    std::vector<DeckCode> decks_;
    bool ok_ = false;
    bool logging_ = false;
};

template <typename Pred>
bool Driver::run_until(Pred pred) {
    for (int i = 0; i < 20000 && !pred(); ++i) {
        period();
        if (!pred()) sleep_a_little();
    }
    return pred();
}

} // namespace snddrv
