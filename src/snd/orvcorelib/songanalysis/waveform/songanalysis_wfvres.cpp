/*
 * Reports the ms-per-point resolution of the waveform file held open by a loaded result's handle.
 */
#include "songanalysis/waveform/songanalysis_wfvres.h"

#include "songanalysis/record/songanalysis_handle.h"

u32 songanalysis_getWaveformResolution(const songanalysis_struct *sa) {
    const songanalysis_handle *h = songanalysis_getHandle(sa);
    // No handle, no open file or a resolution of zero or below all give 0.
    if (h == nullptr || h->wfvFile == nullptr || h->wfvResolution <= 0) return 0;
    return static_cast<u32>(h->wfvResolution);
}
