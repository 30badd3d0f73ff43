// One main deck reduced to what the keylock needs, for the keylock's tests, benchmark and
// keylockrender: a playback controller over a song held in memory whose decodes complete at
// once, the deck's main buffer and transport state, the keylock and the resampler, stepped
// period by period in the engine's order (controller step, then keylock and resampler).
#pragma once

#include "keylock/snd_keylock.h"
#include "playback/pb_control.h"
#include "resampler/resampler.h"
#include "snd/engine/snd_context.h"

#include <memory>
#include <vector>

struct songanalysis_struct;

namespace keylockdeck {

inline constexpr u32 kPeriod = 256;

// A song analysis holding a fixed-tempo beat grid (first beat at first_beat_ms); owned.
struct GridDeleter {
    void operator()(songanalysis_struct *sa) const;
};
using Grid = std::unique_ptr<songanalysis_struct, GridDeleter>;
// Returns: a grid, or null when bpm is not above 0 or the record cannot be made.
Grid make_fixed_grid(float bpm, u32 first_beat_ms, u32 length_ms);

// The deck's speed (48.16 frames per period) and the keylock's rate at a pitch (1.0 = normal)
// as the deck processing computes them, with keylock on or off.
s64 speed_at_pitch(double pitch);
s32 rate_for(s64 pb_speed, double pitch, bool keylock_on);

class Deck {
  public:
    // song: interleaved stereo 16-bit frames at 44100 Hz. Null members mean out of memory.
    explicit Deck(std::vector<audio16> song);
    ~Deck();
    Deck(const Deck &) = delete;
    Deck &operator=(const Deck &) = delete;

    bool ok() const { return pbc && kl && rs; }
    void set_grid(Grid grid);

    // The controller's step at speed: completes the pending decode, decides, steps, hands over
    // and decodes the next request at once. Updates info.vpos and info.pb_speed.
    void step(s64 speed);
    // Whether the controller hears the song this period.
    bool audible() const;
    // The keylock's period as the deck processing runs it: room check, keylock, resampler.
    // Writes 256 stereo frames to out; silence where the controller has no audio. Returns:
    // false when it rendered silence for lack of audio.
    bool render(s32 rate, audio16 *out);
    // The keylock alone for num_samples (the resampler is not read). Returns the start position.
    s64 keylock_only(s32 rate, s32 num_samples);

    // The source frame at virtual frame v: song audio, silence in the padding.
    void source_frame(s64 v, audio16 *lr) const;

    pb_controller *pbc = nullptr;
    keylock *kl = nullptr;
    resampler_struct *rs = nullptr;
    snd_deck_info info{};
    snd_mainbuffer buffer{};
    pb_output_store out{};
    u32 decodes = 0;
    u32 splices = 0; // crossfades started by the keylock

  private:
    void decode_now();
    s64 keylock_period(s32 rate, s32 num_samples);
    std::vector<audio16> song_;
    std::vector<audio16> ring_;
    songanalysis_struct *sa_ = nullptr;
    Grid grid_;
    bool pending_ = false;
};

} // namespace keylockdeck
