// The resolution of the waveform file a loaded result holds open, for readers that index its
// points by time themselves.
#pragma once

#include "songanalysis/songanalysis.h"

// ms per point of the waveform file opened with the results; 0 when none is open.
u32 songanalysis_getWaveformResolution(const songanalysis_struct *sa);
