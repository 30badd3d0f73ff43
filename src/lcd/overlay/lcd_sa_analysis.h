// The core library's analysis object seen through the overlay's analysis interface.
#pragma once

#include "lcd/overlay/lcd_analysis.h"
#include "songanalysis/waveform/songanalysis_wfvres.h"

// Lets the strip drawer query a songanalysis_struct: each override forwards to the matching
// songanalysis_ call on the borrowed pointer.
class lcd_sa_analysis final : public lcd_deck_analysis {
  public:
    // sa may be null (nothing open); the object does not own it.
    explicit lcd_sa_analysis(songanalysis_struct *sa = nullptr) : sa_(sa) {}
    // Replaces the pointer without releasing the old one; the caller keeps each analysis alive
    // while it is set.
    void set(songanalysis_struct *sa) { sa_ = sa; }
    songanalysis_struct *get() const { return sa_; }

    // Needs both a pointer and the analysis's isOpened flag, so a set but closed analysis counts
    // as not open.
    bool is_open() const override { return sa_ != nullptr && sa_->isOpened != 0; }
    u32 waveform_resolution_ms() const override {
        return sa_ != nullptr ? songanalysis_getWaveformResolution(sa_) : 0;
    }
    // With no analysis it returns SONGANALYSIS_ERROR_NOTOPENED and leaves out and count untouched.
    int read_waveform(songanalysis_wfv_struct *out, u32 offset_ms, u32 *count) override {
        return sa_ != nullptr ? songanalysis_readWaveform(sa_, out, offset_ms, count)
                              : SONGANALYSIS_ERROR_NOTOPENED;
    }
    float fracbeat(u32 ms) const override { return songanalysis_fracbeatFromPos(sa_, ms); }
    float fracdownbeat(u32 ms) const override { return songanalysis_fracDownbeatFromPos(sa_, ms); }
    // The strip drawer walks grids by pairing fracbeat with this call, turning a beat number back
    // into a position.
    u32 pos_from_fracbeat(float beat) const override { return songanalysis_posFromFracbeat(sa_, beat); }
    u32 pos_from_fracdownbeat(float beat) const override {
        return songanalysis_posFromFracDownbeat(sa_, beat);
    }

  private:
    // Borrowed, never freed here; null means nothing is open.
    songanalysis_struct *sa_;
};
